#pragma once
// How many pieces of work are in progress (calls being answered, requests being served), so that
// a shutdown can let them finish before it closes what they use.

#include <atomic>
#include <cstddef>
#include <utility>

namespace kinroll::platform {

class WorkCount {
 public:
  // One piece of work, counted until this goes (on any thread). It must not outlive the count.
  class Hold {
   public:
    explicit Hold(WorkCount& count) noexcept : count_(&count) { count_->count_.fetch_add(1); }
    Hold(Hold&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (count_) count_->count_.fetch_sub(1);
    }

   private:
    WorkCount* count_;
  };

  Hold hold() noexcept { return Hold(*this); }
  std::size_t in_progress() const noexcept { return count_.load(); }

 private:
  std::atomic<std::size_t> count_{0};
};

}  // namespace kinroll::platform
