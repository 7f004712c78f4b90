#pragma once
// A stand-in for Evolution Data Server's source registry on a private bus, as far as the
// daemon's credentials request meets it: it owns org.gnome.evolution.dataserver.Sources5,
// lists one source under the registry's object manager (GetManagedObjects, with the UID,
// Data and ConnectionStatus properties of org.gnome.evolution.dataserver.Source, as EDS 3.46 shows
// them) and records InvokeCredentialsRequired on that source. Runs on a thread of its own; its
// methods may be called from any thread.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/bus_connection.hpp"

namespace kinroll::testing {

class FakeEdsRegistry {
 public:
  static constexpr const char* kSourcePath =
      "/org/gnome/evolution/dataserver/SourceManager/Source_7";

  // The source's Data for one listing, or nothing while the registry does not list it.
  using DataSource = std::function<std::optional<std::string>()>;

  struct Invocation {
    std::vector<std::string> arguments;  // the five strings
    std::string data;                    // the source's Data when the call arrived
    int listings = 0;                    // GetManagedObjects answered before it
    int refreshes = 0;                   // what `refreshes` (see constructor) said then
  };

  // Owns the registry name on the bus at `address`; lists the source `uid` with the Data
  // `data` yields at each listing. `refreshes`, when given, is read at each invocation.
  FakeEdsRegistry(const std::string& address, std::string uid, DataSource data,
                  std::function<int()> refreshes = {});
  ~FakeEdsRegistry();
  FakeEdsRegistry(const FakeEdsRegistry&) = delete;
  FakeEdsRegistry& operator=(const FakeEdsRegistry&) = delete;

  // The source's ConnectionStatus in each listing, from the number of
  // InvokeCredentialsRequired calls recorded so far ("" until this is called).
  using StatusSource = std::function<std::string(int invocations)>;
  void set_connection_status(StatusSource status);

  // Answer InvokeCredentialsRequired with this error reply (it is still recorded).
  void fail_invocations(std::string error_name, std::string message);

  int listings() const;
  std::vector<Invocation> invocations() const;

 private:
  platform::MessagePtr answer_listing(sd_bus_message* call);
  platform::MessagePtr answer_invocation(sd_bus_message* call);

  std::string uid_;
  DataSource data_;
  std::function<int()> refreshes_;
  StatusSource status_;
  mutable std::mutex mutex_;
  int listings_ = 0;
  std::vector<Invocation> invocations_;
  std::optional<std::pair<std::string, std::string>> failure_;

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::shared_ptr<platform::BusConnection> connection_;
  std::thread thread_;
};

}  // namespace kinroll::testing
