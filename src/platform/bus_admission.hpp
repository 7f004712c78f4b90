#pragma once
// The calls a connection's clients have asked for and not yet been answered, under bounds per
// client (its unique bus name) and in all. A client that sends calls faster than they are
// answered gets a few running at a time; its further calls wait their turn, in order, and
// beyond a bounded queue they are refused at once. Replies handed to the library and not yet
// written to the bus count against a budget: while a client's replies (or all of them) are over
// it, its calls wait (no call starts) until the write queue drains. Nothing is dropped: every
// call runs or is refused, except the waiting calls of a client that has left the bus.
//
// Only counting and order live here; the connection starts, parks and refuses the calls. One
// strand uses it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "platform/bus_handles.hpp"
#include "platform/bus_interface.hpp"

namespace kinroll::platform {

struct CallLimits {
  std::size_t client_running = 0;  // calls of one client that run at once
  std::size_t client_waiting = 0;  // its calls waiting for their turn; beyond, refused
  std::size_t total_running = 0;   // the same, over all clients
  std::size_t total_waiting = 0;
  // While a client's replies not yet written to the bus take this much, its calls wait.
  std::uint64_t client_reply_bytes = 0;
  // While all replies not yet written take this much, no call starts.
  std::uint64_t total_reply_bytes = 0;
  // The D-Bus error name of a refused call.
  std::string refusal_error;
};

// What a reply takes beside its body: the header (destination, reply serial, signature, and
// the sender the bus adds) and the library's record of it.
inline constexpr std::uint64_t kReplyOverheadBytes = 256;

// A call read from the bus and not yet started.
struct WaitingCall {
  const MethodBody* body = nullptr;
  MessagePtr message;
};

class CallAdmission {
 public:
  explicit CallAdmission(CallLimits limits);

  const CallLimits& limits() const noexcept { return limits_; }

  enum class Verdict {
    Run,           // counted as running: start it now
    Wait,          // kept: next() hands it out when its turn comes
    RefuseClient,  // the client has all the calls waiting it may have
    RefuseAll,     // all clients together have
  };
  // A call of `client` has been read.
  Verdict arrive(const std::string& client, WaitingCall call);

  // A running call of `client` has ended.
  void finished(const std::string& client);
  // A reply of `bytes` to `client` has been handed to the library's write queue.
  void replied(const std::string& client, std::uint64_t bytes);
  // The library's write queue holds `queued` messages now. It writes them in the order they
  // were queued, so the oldest replies counted are the ones written. Messages not counted here
  // (signals, the library's own replies) only keep replies counted longer.
  void write_queue_holds(std::uint64_t queued);
  // `client` has left the bus: its waiting calls are dropped (the bus would drop their replies)
  // and how many is returned. Its running calls end as usual.
  std::size_t gone(const std::string& client);

  // A waiting call that may start now, counted as running, taking the clients with waiting
  // calls in turn; nothing when none may start.
  struct Next {
    std::string client;
    WaitingCall call;
  };
  std::optional<Next> next();

  // Whether a call of `client` was refused since it last had nothing running, waiting or held.
  bool refused_before(const std::string& client) const;

  std::size_t running() const noexcept { return running_; }
  std::size_t waiting() const noexcept { return waiting_; }
  std::uint64_t reply_bytes() const noexcept { return reply_bytes_; }

 private:
  struct Client {
    std::size_t running = 0;
    std::uint64_t reply_bytes = 0;
    std::deque<WaitingCall> waiting;
    bool refused = false;
  };
  struct Held {
    std::string client;
    std::uint64_t bytes;
  };

  bool may_run(const Client& client) const noexcept;
  // Forgets a client that has nothing running, waiting or held.
  void forget_if_idle(std::map<std::string, Client>::iterator client);

  CallLimits limits_;
  std::map<std::string, Client> clients_;
  std::deque<std::string> turns_;  // the clients with waiting calls, the next one first
  std::deque<Held> held_;          // replies in the write queue, oldest first
  std::size_t running_ = 0;
  std::size_t waiting_ = 0;
  std::uint64_t reply_bytes_ = 0;
};

}  // namespace kinroll::platform
