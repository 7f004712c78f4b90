#include "dbus/store_turns.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace kinroll::dbus {

namespace asio = boost::asio;

std::shared_ptr<StoreTurns> StoreTurns::create() {
  return std::shared_ptr<StoreTurns>(new StoreTurns());
}

StoreTurns::Turn::~Turn() {
  if (turns_) turns_->pass_on();
}

asio::awaitable<StoreTurns::Turn> StoreTurns::take(Kind kind) {
  std::shared_ptr<Signal> signal;
  {
    std::lock_guard lock(mutex_);
    if (!taken_) {
      taken_ = true;
    } else {
      signal = std::make_shared<Signal>();
      (kind == Kind::PointRead ? point_reads_ : others_).push_back(signal);
    }
  }
  if (signal) {
    // The turn is this waiter's once it is let through.
    auto waiting = signal->wait();
    co_await std::move(waiting);
  }
  co_return Turn(shared_from_this());
}

std::optional<StoreTurns::Turn> StoreTurns::take_if_free() {
  std::lock_guard lock(mutex_);
  if (taken_) return std::nullopt;
  taken_ = true;
  return Turn(shared_from_this());
}

void StoreTurns::pass_on() {
  std::shared_ptr<Signal> next;
  {
    std::lock_guard lock(mutex_);
    auto& queue = point_reads_.empty() ? others_ : point_reads_;
    if (queue.empty()) {
      taken_ = false;
      return;
    }
    next = std::move(queue.front());
    queue.pop_front();
  }
  // Given outside the lock, as the waiter may resume at once.
  next->give();
}

}  // namespace kinroll::dbus
