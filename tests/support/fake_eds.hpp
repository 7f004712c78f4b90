#pragma once
// A stand-in for Evolution Data Server's address-book factory on a private bus, as far as the
// daemon's refresh push meets it: it owns one factory bus name, answers OpenAddressBook
// (recording the source uid) with (object_path, bus_name) in EDS's order, and serves the
// address book it hands out on a connection of its own under a name like EDS's backend
// subprocesses ("org.gnome.evolution.dataserver.Subprocess.Backend.AddressBookx<pid>x<n>").
// The book counts its Refresh calls and can answer late, answer with an error, or vanish
// (its connection closes, as when EDS restarts); the next OpenAddressBook then hands out a
// new book.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "eds_push/eds_pusher.hpp"
#include "platform/bus_connection.hpp"

namespace kinroll::testing {

// The error name the fake answers with when told to fail.
inline constexpr const char* kFakeEdsError = "org.example.FakeEds.Error.Refused";

class FakeEds {
 public:
  enum class OpenReply {
    kBook,       // (object_path, bus_name) of the book, created on first use
    kError,      // an error reply
    kOneString,  // the object path alone: a reply that does not decode
  };
  enum class RefreshReply {
    kOk,     // an empty method return
    kError,  // an error reply
  };

  // Owns `factory_name` (any valid bus name, qualifying or not) on the bus at `address`;
  // its connections run on strands of `executor`.
  FakeEds(const std::string& address, boost::asio::any_io_executor executor,
          std::string factory_name);
  // Closes the connections and waits until the bus has dropped their names, so that a name
  // can be owned again at once.
  ~FakeEds();
  FakeEds(const FakeEds&) = delete;
  FakeEds& operator=(const FakeEds&) = delete;

  const std::string& factory_name() const { return factory_name_; }

  // The source uids OpenAddressBook was called with, in order.
  std::vector<std::string> opened_uids() const;
  // Refresh calls that reached any book of this factory (counted when they arrive).
  int refresh_count() const;
  // The book currently handed out; nothing before the first OpenAddressBook or after it
  // vanished.
  std::optional<eds_push::AddressBookTarget> book() const;

  void set_open_reply(OpenReply reply);
  void set_refresh_reply(RefreshReply reply);
  // Refresh answers this long after it arrived.
  void set_refresh_delay(std::chrono::milliseconds delay);

  // Closes the current book's connection and waits until its bus name is gone: calls to it
  // then fail as they do after an EDS restart.
  void vanish_book();

 private:
  struct State;

  std::string address_;
  std::string factory_name_;
  std::shared_ptr<State> state_;
  std::shared_ptr<platform::BusConnection> factory_;
};

// Waits until nobody owns `name` on the bus at `address`; throws std::runtime_error after
// `timeout`.
void wait_until_name_gone(const std::string& address, const std::string& name,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace kinroll::testing
