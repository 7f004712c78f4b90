#include "platform/executors.hpp"

#include "platform/error_chain.hpp"
#include "platform/logging.hpp"

namespace kinroll::platform {

namespace {

// Runs `context` until it is stopped. A handler that throws (out of memory inside a library's
// read, say) loses only its own operation, and whatever owned it (a connection) ends with it;
// the thread goes back to the other handlers instead of taking the process down.
void run_until_stopped(asio::io_context& context) {
  for (;;) {
    try {
      context.run();
      return;
    } catch (...) {
      try {
        logger(kLogMain)->warn("task failed on the shared executor: {}",
                               chain_one_line(std::current_exception()));
      } catch (...) {
        // Logging failed too (out of memory): the thread still carries on.
      }
    }
  }
}

}  // namespace

Executors::Executors(std::size_t shared_threads, std::size_t blocking_threads,
                     std::size_t answer_threads)
    : blocking_(blocking_threads),
      answer_threads_(answer_threads),
      answers_(answer_threads),
      shared_guard_(asio::make_work_guard(shared_)) {
  for (std::size_t i = 0; i < shared_threads; ++i) {
    shared_threads_.emplace_back([this] { run_until_stopped(shared_); });
  }
}

Executors::~Executors() {
  shared_guard_.reset();
  shared_.stop();
  for (auto& thread : shared_threads_) thread.join();
  answers_.stop();
  answers_.join();
  checkpoints_.stop();
  checkpoints_.join();
  blocking_.stop();
  blocking_.join();
}

}  // namespace kinroll::platform
