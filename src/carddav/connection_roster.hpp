#pragma once
// The CardDAV connections open, oldest first, and which of them have carried the token. When
// they near the descriptor limit, the oldest that never authenticated are closed to make room:
// a crowd of silent or unauthenticated connections can never keep a client with the token out.
// A new connection is never the one closed, so that it gets its chance to authenticate.

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace kinroll::carddav {

// The most connections held open before the unauthenticated ones are shed, whatever the
// descriptor limit: a local client needs a handful, and each connection holds a few KiB.
inline constexpr std::size_t kMaxConnections = 4096;

// The number of connections held open under a descriptor limit of `limit`: three quarters,
// the rest left to the database, the bus and what start-up opened; kMaxConnections at most.
std::size_t connections_allowed(std::size_t limit);

class ConnectionRoster : public std::enable_shared_from_this<ConnectionRoster> {
 public:
  // Closes one connection; called at most once, outside the roster's lock, on the thread that
  // decided to shed it.
  using Shed = std::function<void()>;

  static std::shared_ptr<ConnectionRoster> create(std::size_t allowed);

 private:
  enum class Standing { Waiting, Authenticated, Shed };
  struct Entry {
    Standing standing;
    Shed shed;
  };
  using Entries = std::list<Entry>;

 public:
  // A connection's place, until destroyed (when the connection has closed).
  class Ticket {
   public:
    Ticket(std::shared_ptr<ConnectionRoster> roster, Entries::iterator entry);
    Ticket(Ticket&&) noexcept = default;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();

    // The connection carried the token: from now on it is never shed.
    void authenticated();

   private:
    std::shared_ptr<ConnectionRoster> roster_;
    Entries::iterator entry_;
  };

  // Counts a new connection and, beyond the number allowed, sheds the oldest connections that
  // have not authenticated, never this one.
  Ticket enter(Shed shed);
  // Sheds the oldest connection that has not authenticated (when descriptors run out);
  // false when there is none.
  bool shed_oldest();

 private:
  explicit ConnectionRoster(std::size_t allowed) : allowed_(allowed) {}
  // Moves the oldest waiting entry to the shed ones and hands back its closer.
  Shed take_oldest();

  const std::size_t allowed_;
  mutable std::mutex mutex_;
  Entries waiting_;  // never authenticated, oldest first
  Entries others_;   // authenticated or being shed
  std::size_t authenticated_ = 0;
};

}  // namespace kinroll::carddav
