/*
 * Carries the reason for stopping from whichever thread notices it to the one coroutine that waits
 * for it. request() posts to the executor, where the reason is stored and the timer cancelled;
 * requested() sleeps on that timer and then reads the reason. Since both run on that executor's
 * single thread, reason_ needs no lock.
 */
#include "main/shutdown.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <utility>

#include "platform/error_chain.hpp"
#include "platform/logging.hpp"
#include "platform/termination_signals.hpp"

namespace kinroll {

namespace asio = boost::asio;

std::shared_ptr<ShutdownRequest> ShutdownRequest::create(asio::any_io_executor executor) {
  return std::make_shared<ShutdownRequest>(Private(), std::move(executor));
}

ShutdownRequest::ShutdownRequest(Private, asio::any_io_executor executor)
    : executor_(std::move(executor)), timer_(executor_, asio::steady_timer::time_point::max()) {}

void ShutdownRequest::request(std::string reason) {
  // The job holds a shared reference, so the object outlives a caller that drops its own before
  // the job runs.
  asio::post(executor_, [self = shared_from_this(), reason = std::move(reason)]() mutable {
    if (self->reason_) return;
    self->reason_ = std::move(reason);
    self->timer_.cancel();
  });
}

asio::awaitable<std::string> ShutdownRequest::requested() {
  // Cancelling a timer nobody waits on wakes nothing later, so a reason stored earlier must be
  // seen here.
  if (!reason_) {
    // The timer never expires: request() cancels it.
    boost::system::error_code cancelled;
    // The cancellation lands in the error code instead of being thrown, leaving reason_ to tell a
    // request from an outside cancel.
    auto waiting = timer_.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
    co_await std::move(waiting);
    // Cancelled from outside: whoever waited has stopped waiting.
    if (!reason_) throw boost::system::system_error(asio::error::operation_aborted);
  }
  co_return *reason_;
}

asio::awaitable<void> forward_termination_signals(platform::UniqueFd signals,
                                                  std::shared_ptr<ShutdownRequest> shutdown) {
  // release() gives up ownership, so the descriptor is closed once, by the stream.
  asio::posix::stream_descriptor descriptor(co_await asio::this_coro::executor, signals.release());
  try {
    for (;;) {
      auto next = platform::next_termination_signal(descriptor);
      shutdown->request(co_await std::move(next));
    }
  } catch (...) {
    platform::logger(platform::kLogMain)
        ->warn("reading termination signals failed: {}",
               platform::chain_one_line(std::current_exception()));
  }
}

}  // namespace kinroll
