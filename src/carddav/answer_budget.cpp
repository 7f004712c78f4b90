/*
 * Limits how many answers are built at once, and holds new builds back while the outstanding bytes
 * are at or over the budget. build_slot() gives a Slot or queues the caller, and hold() counts
 * bytes; both handles return their share when destroyed, and give_back() then lets waiters through
 * in order.
 */
#include "carddav/answer_budget.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <utility>
#include <vector>

namespace kinroll::carddav {

namespace asio = boost::asio;

// hold() and build_slot() call shared_from_this(), which needs a shared_ptr to own the object.
std::shared_ptr<AnswerBudget> AnswerBudget::create(std::size_t bytes, std::size_t builders) {
  return std::shared_ptr<AnswerBudget>(new AnswerBudget(bytes, builders));
}

// With zero builders may_build() could never be true and build_slot() would wait for good.
AnswerBudget::AnswerBudget(std::size_t bytes, std::size_t builders)
    : budget_(bytes), builders_(builders == 0 ? 1 : builders) {}

AnswerBudget::Hold::Hold(std::shared_ptr<AnswerBudget> budget, std::size_t bytes)
    : budget_(std::move(budget)), bytes_(bytes) {}

AnswerBudget::Hold::~Hold() {
  if (budget_) budget_->give_back(bytes_, 0);
}

AnswerBudget::Hold& AnswerBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    // The old share goes back at the end of this block, once the new one is in place.
    Hold given_back(std::move(*this));
    budget_ = std::move(other.budget_);
    bytes_ = other.bytes_;
  }
  return *this;
}

AnswerBudget::Slot::Slot(std::shared_ptr<AnswerBudget> budget) : budget_(std::move(budget)) {}

AnswerBudget::Slot& AnswerBudget::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    Slot given_back(std::move(*this));
    budget_ = std::move(other.budget_);
  }
  return *this;
}

AnswerBudget::Slot::~Slot() {
  if (budget_) budget_->give_back(0, 1);
}

// Does not wait or refuse, so the total can pass the budget: with a budget of 100 and 90
// outstanding, a hold of 50 gives 140, and builds wait until it is below 100.
AnswerBudget::Hold AnswerBudget::hold(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  outstanding_ += bytes;
  return Hold(shared_from_this(), bytes);
}

// The caller must hold mutex_.
bool AnswerBudget::may_build() const {
  return building_ < builders_ && outstanding_ < budget_;
}

asio::awaitable<AnswerBudget::Slot> AnswerBudget::build_slot() {
  std::shared_ptr<Signal> signal;
  {
    std::lock_guard lock(mutex_);
    // Waiters go first: a newcomer may not overtake them when room appears.
    if (waiters_.empty() && may_build()) {
      ++building_;
    } else {
      signal = std::make_shared<Signal>();
      waiters_.push_back(signal);
    }
  }
  if (signal) {
    // The slot is taken for this waiter when it is let through.
    auto waiting = signal->wait();
    co_await std::move(waiting);
  }
  co_return Slot(shared_from_this());
}

void AnswerBudget::give_back(std::size_t bytes, std::size_t slots) {
  std::vector<std::shared_ptr<Signal>> let_through;
  {
    std::lock_guard lock(mutex_);
    outstanding_ -= bytes;
    building_ -= slots;
    while (!waiters_.empty() && may_build()) {
      // Counted before the next check, so one call cannot let through more waiters than there are
      // free builders.
      ++building_;
      let_through.push_back(std::move(waiters_.front()));
      waiters_.pop_front();
    }
  }
  // Given outside the lock, as the waiter may resume at once.
  for (const auto& signal : let_through) signal->give();
}

std::size_t AnswerBudget::outstanding_bytes() const {
  std::lock_guard lock(mutex_);
  return outstanding_;
}

std::size_t AnswerBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace kinroll::carddav
