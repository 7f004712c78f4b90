#include "carddav/body_budget.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <utility>
#include <vector>

namespace kinroll::carddav {

namespace asio = boost::asio;

std::shared_ptr<BodyBudget> BodyBudget::create(std::uint64_t bytes) {
  return std::shared_ptr<BodyBudget>(new BodyBudget(bytes));
}

BodyBudget::Hold::Hold(std::shared_ptr<BodyBudget> budget, std::uint64_t bytes)
    : budget_(std::move(budget)), bytes_(bytes) {}

BodyBudget::Hold::~Hold() {
  if (budget_) budget_->give_back(bytes_);
}

bool BodyBudget::fits(std::uint64_t bytes) const {
  return outstanding_ == 0 || (bytes <= budget_ && outstanding_ <= budget_ - bytes);
}

asio::awaitable<BodyBudget::Hold> BodyBudget::reserve(std::uint64_t bytes) {
  std::shared_ptr<Signal> signal;
  {
    std::lock_guard lock(mutex_);
    // Waiters go first: a newcomer may not overtake them when room appears.
    if (bytes <= kSmallBytes || (waiters_.empty() && fits(bytes))) {
      outstanding_ += bytes;
    } else {
      signal = std::make_shared<Signal>();
      waiters_.push_back(Waiter{bytes, signal});
    }
  }
  if (signal) {
    // The bytes are counted for this waiter when it is let through.
    auto waiting = signal->wait();
    co_await std::move(waiting);
  }
  co_return Hold(shared_from_this(), bytes);
}

void BodyBudget::give_back(std::uint64_t bytes) {
  std::vector<std::shared_ptr<Signal>> let_through;
  {
    std::lock_guard lock(mutex_);
    outstanding_ -= bytes;
    while (!waiters_.empty() && fits(waiters_.front().bytes)) {
      outstanding_ += waiters_.front().bytes;
      let_through.push_back(std::move(waiters_.front().signal));
      waiters_.pop_front();
    }
  }
  // Given outside the lock, as the waiter may resume at once.
  for (const auto& signal : let_through) signal->give();
}

}  // namespace kinroll::carddav
