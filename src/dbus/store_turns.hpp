#pragma once
// The service's store jobs take turns: one at a time goes to the store, a point read before
// every other job waiting, the others in the order they came. The store lock itself wakes its
// waiters in no fair order: while one client kept two lists of a whole book queued, another
// client's point read lost the lock to each of them in turn and waited for over a second.

#include <boost/asio/awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/wakeup.hpp"

namespace kinroll::dbus {

class StoreTurns : public std::enable_shared_from_this<StoreTurns> {
 public:
  static std::shared_ptr<StoreTurns> create();

  // The turn, until destroyed (on any thread); then the next waiter has it.
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&&) noexcept = default;
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();

   private:
    friend class StoreTurns;
    explicit Turn(std::shared_ptr<StoreTurns> turns) : turns_(std::move(turns)) {}
    std::shared_ptr<StoreTurns> turns_;
  };

  enum class Kind { PointRead, Other };
  // Waits for the turn.
  boost::asio::awaitable<Turn> take(Kind kind);
  // The turn when no job has it and none waits; nothing otherwise.
  std::optional<Turn> take_if_free();

 private:
  StoreTurns() = default;
  void pass_on();
  // A waiter is let through by its wake-up, which it may wait for later.
  using Signal = platform::Wakeup;

  std::mutex mutex_;
  bool taken_ = false;
  std::deque<std::shared_ptr<Signal>> point_reads_;
  std::deque<std::shared_ptr<Signal>> others_;
};

}  // namespace kinroll::dbus
