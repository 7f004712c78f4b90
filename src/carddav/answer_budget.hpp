#pragma once
// The bytes of CardDAV answers built but not yet sent, under a budget. A client that asks for
// the whole book and reads slowly or not at all keeps its answer in memory until the send runs
// out of time (minutes, for the whole book), so a large answer (one that may hold every contact)
// waits to be built while the answers waiting for their clients are over the budget, and only a few
// large answers are built at a time. Nothing fails and nothing is dropped: a waiting request goes
// on as soon as earlier answers drain. Small answers never wait; they are counted like the others.
//
// The total stays under the budget plus what the large answers being built add when done.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/wakeup.hpp"

namespace kinroll::carddav {

class AnswerBudget : public std::enable_shared_from_this<AnswerBudget> {
 public:
  static constexpr std::size_t kDefaultBytes = std::size_t{256} << 20;

  // `builders`: how many large answers may be read and written at once.
  static std::shared_ptr<AnswerBudget> create(std::size_t bytes, std::size_t builders);

  // Bytes of an answer, counted until destroyed (once it is sent, or the client is gone).
  class Hold {
   public:
    Hold(std::shared_ptr<AnswerBudget> budget, std::size_t bytes);
    Hold(Hold&&) noexcept = default;
    Hold& operator=(Hold&& other) noexcept;
    ~Hold();

   private:
    std::shared_ptr<AnswerBudget> budget_;
    std::size_t bytes_ = 0;
  };

  // The right to build one large answer, until destroyed.
  class Slot {
   public:
    explicit Slot(std::shared_ptr<AnswerBudget> budget);
    Slot(Slot&&) noexcept = default;
    Slot& operator=(Slot&& other) noexcept;
    ~Slot();

   private:
    std::shared_ptr<AnswerBudget> budget_;
  };

  Hold hold(std::size_t bytes);
  // Waits, first come first served, until a large answer may be built.
  boost::asio::awaitable<Slot> build_slot();

  std::size_t outstanding_bytes() const;
  std::size_t waiting() const;

 private:
  AnswerBudget(std::size_t bytes, std::size_t builders);
  bool may_build() const;
  // Takes back `bytes` and `slots`, then lets the waiters through that now may build.
  void give_back(std::size_t bytes, std::size_t slots);
  // A waiter is let through by its wake-up, which it may wait for later.
  using Signal = platform::Wakeup;

  const std::size_t budget_;
  const std::size_t builders_;
  mutable std::mutex mutex_;
  std::size_t outstanding_ = 0;
  std::size_t building_ = 0;
  std::deque<std::shared_ptr<Signal>> waiters_;
};

}  // namespace kinroll::carddav
