#pragma once
// A one-shot wake-up: one coroutine waits for it, any thread gives it, in either order. The
// waiter resumes on its own executor. Queues of waiters (budgets, turns) hand each waiter one.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <utility>

namespace kinroll::platform {

class Wakeup {
 public:
  Wakeup() = default;
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // From any thread; a second call does nothing.
  void give();
  // Completes once give() has been called, at once when it was called already.
  boost::asio::awaitable<void> wait();

 private:
  // The waiting coroutine's completion, type-erased; it is move-only.
  struct Waiter {
    virtual ~Waiter() = default;
    virtual void resume() = 0;
  };
  template <typename Handler>
  struct HandlerWaiter final : Waiter {
    explicit HandlerWaiter(Handler h) : handler(std::move(h)) {}
    void resume() override {
      auto executor = boost::asio::get_associated_executor(handler);
      boost::asio::post(executor, [h = std::move(handler)]() mutable { h(); });
    }
    Handler handler;
  };

  template <typename Token>
  auto async_wait(Token&& token) {
    return boost::asio::async_initiate<Token, void()>(
        [this](auto handler) {
          std::unique_lock lock(mutex_);
          if (!given_) {
            waiter_ = std::make_unique<HandlerWaiter<decltype(handler)>>(std::move(handler));
            return;
          }
          lock.unlock();
          HandlerWaiter<decltype(handler)>(std::move(handler)).resume();
        },
        token);
  }

  std::mutex mutex_;
  bool given_ = false;
  std::unique_ptr<Waiter> waiter_;
};

inline boost::asio::awaitable<void> Wakeup::wait() {
  return async_wait(boost::asio::use_awaitable);
}

inline void Wakeup::give() {
  std::unique_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    if (given_) return;
    given_ = true;
    waiter = std::move(waiter_);
  }
  // Outside the lock: the waiter may resume at once and destroy this.
  if (waiter) waiter->resume();
}

}  // namespace kinroll::platform
