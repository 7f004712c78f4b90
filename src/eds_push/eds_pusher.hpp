#pragma once
// The EDS refresh pusher: after every announced change it asks Evolution Data
// Server to refresh its copy of the address book. Each push is a detached coroutine on the
// strand of the pusher's own bus connection; its outcome is only logged, at debug level,
// under kinroll::eds_push.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "dbus/contacts_service.hpp"
#include "platform/bus_connection.hpp"

namespace kinroll::eds_push {

// An EDS address book object: where Refresh is sent.
struct AddressBookTarget {
  std::string bus_name;
  std::string object_path;

  bool operator==(const AddressBookTarget&) const = default;
};

// How long a push waits for EDS's answer to OpenAddressBook and Refresh. EDS queues a
// Refresh behind one that is running and answers only when it has run, which on a large
// first sync takes longer than the bus library's 25 s default; this is the timeout EDS's
// own client library gives its address-book calls (DBUS_PROXY_TIMEOUT_MS in
// e-book-client.c).
inline constexpr std::chrono::milliseconds kEdsCallTimeout = std::chrono::minutes(3);

class EdsPusher : public std::enable_shared_from_this<EdsPusher> {
  struct Private {
    explicit Private() = default;
  };

 public:
  // `connection` is started and owns no well-known name; `source_uid` is the address-book
  // source EDS is asked to open ("quorvel-contacts"). `eds_call_timeout` bounds the wait for
  // EDS's replies (tests shorten it; the daemon keeps the default).
  static std::shared_ptr<EdsPusher> create(
      std::shared_ptr<platform::BusConnection> connection, std::string source_uid,
      std::chrono::milliseconds eds_call_timeout = kEdsCallTimeout);
  EdsPusher(Private, std::shared_ptr<platform::BusConnection> connection, std::string source_uid,
            std::chrono::milliseconds eds_call_timeout);
  EdsPusher(const EdsPusher&) = delete;
  EdsPusher& operator=(const EdsPusher&) = delete;

  // The hook for ContactsService: each call starts one detached push_refresh on the
  // connection's strand and returns at once. Callable from any thread; never throws. The
  // hook and every push it starts hold a reference to this pusher.
  dbus::EdsPushHandle handle();

  platform::BusConnection& connection() const noexcept { return *connection_; }
  const std::string& source_uid() const noexcept { return source_uid_; }
  std::chrono::milliseconds eds_call_timeout() const noexcept { return eds_call_timeout_; }

  // The cached target, under its own mutex; the lock is held only inside these calls.
  std::optional<AddressBookTarget> cached_target() const;
  void cache_target(AddressBookTarget target);
  // Clears the cache if it still holds `failed`; a target another push stored meanwhile
  // stays.
  void forget_target(const AddressBookTarget& failed);

  // Holds every push until release_pushes(): pushes must not make EDS reconnect before it
  // has been told about a new token. Call before handle() is handed out.
  void hold_pushes() noexcept { held_ = true; }
  // Lets held and later pushes go on. On the strand.
  void release_pushes() noexcept;
  // Returns once pushes are not held. On the strand.
  boost::asio::awaitable<void> until_released();

  // Notes that the CardDAV server has seen a request with this run's token: EDS's backend
  // holds it, so a push will not make it present the old one. Callable from any thread.
  void note_token_accepted() noexcept { token_accepted_ = true; }
  bool token_accepted() const noexcept { return token_accepted_.load(); }

  // Pushes started through handle() that have not finished yet (to observe detached
  // pushes).
  int running_pushes() const noexcept { return running_.load(); }

 private:
  void start_push() noexcept;
  static boost::asio::awaitable<void> run_detached(std::shared_ptr<EdsPusher> self);

  std::shared_ptr<platform::BusConnection> connection_;
  std::string source_uid_;
  std::chrono::milliseconds eds_call_timeout_;
  mutable std::mutex cache_mutex_;
  std::optional<AddressBookTarget> cached_target_;
  std::atomic<int> running_{0};
  std::atomic<bool> token_accepted_{false};
  // Both on the strand (hold_pushes() aside, which comes before any push can exist).
  bool held_ = false;
  boost::asio::steady_timer released_;
};

// One push: refresh through the cached target; when that fails, or nothing is cached,
// resolve the address book and refresh through it, caching it on success. Every outcome is
// one debug record; nothing is thrown. Runs on the connection's strand.
boost::asio::awaitable<void> push_refresh(std::shared_ptr<EdsPusher> pusher);

}  // namespace kinroll::eds_push
