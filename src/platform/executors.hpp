#pragma once
// The process executors: the main io_context, the shared executor run by worker threads,
// and the blocking pool on which every store operation runs.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace kinroll::platform {

namespace asio = boost::asio;

class Executors {
 public:
  Executors(std::size_t shared_threads, std::size_t blocking_threads);
  ~Executors();
  Executors(const Executors&) = delete;
  Executors& operator=(const Executors&) = delete;

  asio::io_context& main() { return main_; }
  asio::io_context& shared() { return shared_; }
  asio::thread_pool& blocking() { return blocking_; }

 private:
  asio::io_context main_;
  asio::io_context shared_;
  asio::executor_work_guard<asio::io_context::executor_type> shared_guard_;
  asio::thread_pool blocking_;
  std::vector<std::thread> shared_threads_;
};

// Runs `job` on `pool` and resumes the awaiting coroutine on its own executor with the
// job's result, or rethrows the job's exception there.
template <class Job>
asio::awaitable<std::invoke_result_t<Job&>> run_blocking(asio::thread_pool& pool, Job job) {
  using Result = std::invoke_result_t<Job&>;
  using Value = std::conditional_t<std::is_void_v<Result>, bool, Result>;
  auto initiate = [&pool, job = std::move(job)](auto handler) mutable {
    asio::post(pool, [job = std::move(job), handler = std::move(handler)]() mutable {
      std::exception_ptr error;
      std::optional<Value> value;
      try {
        if constexpr (std::is_void_v<Result>) {
          job();
          value.emplace(true);
        } else {
          value.emplace(job());
        }
      } catch (...) {
        error = std::current_exception();
      }
      auto home = asio::get_associated_executor(handler);
      asio::dispatch(home, [handler = std::move(handler), error, value = std::move(value)]() mutable {
        std::move(handler)(error, std::move(value));
      });
    });
  };
  auto value = co_await asio::async_initiate<const asio::use_awaitable_t<>,
                                             void(std::exception_ptr, std::optional<Value>)>(
      std::move(initiate), asio::use_awaitable);
  if constexpr (!std::is_void_v<Result>) co_return std::move(*value);
}

}  // namespace kinroll::platform
