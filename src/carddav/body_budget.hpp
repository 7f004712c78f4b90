#pragma once
// The bytes of CardDAV request bodies being read and not yet answered, under a budget beside
// the answers'. Each body is bounded by its own limit; without this their sum is not, and a few
// dozen clients sending bodies at the limit at once would make the daemon hold gigabytes. A
// body's size is known before it is read (announced, or its limit when it comes in chunks), so
// a body that would take the total past the budget waits, first come first served, until
// earlier ones are answered; meanwhile its bytes stay with the client and the kernel. Small
// bodies (the desktop's reports and cards) never wait; they are counted like the others.
//
// The total stays under the budget plus the small bodies being read.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/wakeup.hpp"

namespace kinroll::carddav {

class BodyBudget : public std::enable_shared_from_this<BodyBudget> {
 public:
  // Four bodies at the largest size read side by side, more than local clients send at once;
  // the answers' budget is as large, so that the two together stay within half a GiB.
  static constexpr std::uint64_t kDefaultBytes = std::uint64_t{256} << 20;
  // Bodies up to this size never wait: a card, or a report on a few hundred contacts.
  static constexpr std::uint64_t kSmallBytes = std::uint64_t{64} << 10;

  static std::shared_ptr<BodyBudget> create(std::uint64_t bytes);

  // Bytes of a body, counted until destroyed (once it is answered, or the client is gone).
  class Hold {
   public:
    Hold(std::shared_ptr<BodyBudget> budget, std::uint64_t bytes);
    Hold(Hold&&) noexcept = default;
    Hold& operator=(Hold&&) = delete;
    ~Hold();

   private:
    std::shared_ptr<BodyBudget> budget_;
    std::uint64_t bytes_ = 0;
  };

  // Waits until a body of `bytes` may be read. A body larger than the whole budget goes when
  // nothing else is held.
  boost::asio::awaitable<Hold> reserve(std::uint64_t bytes);

 private:
  explicit BodyBudget(std::uint64_t bytes) : budget_(bytes) {}
  bool fits(std::uint64_t bytes) const;
  void give_back(std::uint64_t bytes);
  // A waiter is let through by its wake-up, which it may wait for later.
  using Signal = platform::Wakeup;
  struct Waiter {
    std::uint64_t bytes;
    std::shared_ptr<Signal> signal;
  };

  const std::uint64_t budget_;
  mutable std::mutex mutex_;
  std::uint64_t outstanding_ = 0;
  std::deque<Waiter> waiters_;
};

}  // namespace kinroll::carddav
