#pragma once
// The process executors: the main io_context, the shared executor run by worker threads,
// the blocking pool on which every store operation runs, the pool on which CardDAV answers
// are written once their rows are read, and the thread that checkpoints the write-ahead log.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace kinroll::platform {

namespace asio = boost::asio;

class Executors {
 public:
  Executors(std::size_t shared_threads, std::size_t blocking_threads,
            std::size_t answer_threads = 1);
  ~Executors();
  Executors(const Executors&) = delete;
  Executors& operator=(const Executors&) = delete;

  asio::io_context& main() { return main_; }
  asio::io_context& shared() { return shared_; }
  asio::thread_pool& blocking() { return blocking_; }
  // Work that needs no store lock but takes long (vCards, ETags, multistatus bodies of a whole
  // book): apart from the blocking pool, so that store jobs never queue behind it.
  asio::thread_pool& answers() { return answers_; }
  std::size_t answer_threads() const { return answer_threads_; }
  // Checkpoints of the write-ahead log, on a thread of their own: queued behind the store jobs
  // of a flood of writes, they ran only once it was over, and the log grew with every write.
  asio::thread_pool& checkpoints() { return checkpoints_; }

 private:
  // Destroyed in the reverse order: what the io_contexts still hold at exit (coroutine
  // frames, bus connections, the services) owns strands and timers of the pool and of the
  // shared executor, so the pool goes last and the main context first.
  asio::thread_pool blocking_;
  std::size_t answer_threads_;
  asio::thread_pool answers_;
  asio::thread_pool checkpoints_{1};
  asio::io_context shared_;
  asio::executor_work_guard<asio::io_context::executor_type> shared_guard_;
  std::vector<std::thread> shared_threads_;
  asio::io_context main_;
};

// Runs `job` on `pool` and resumes the awaiting coroutine on its own executor with the
// job's result, or rethrows the job's exception there.
//
// Callers keep arguments out of the co_await expression itself (name the awaitable first):
// GCC 12 may destroy temporaries of a co_await full-expression twice.
template <class Job>
asio::awaitable<std::invoke_result_t<Job&>> run_blocking(asio::thread_pool& pool, Job job) {
  using Result = std::invoke_result_t<Job&>;
  auto task = [job = std::move(job)]() mutable -> asio::awaitable<Result> { co_return job(); };
  auto pending = asio::co_spawn(pool.get_executor(), std::move(task), asio::use_awaitable);
  co_return co_await std::move(pending);
}

}  // namespace kinroll::platform
