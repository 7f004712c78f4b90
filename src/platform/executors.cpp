#include "platform/executors.hpp"

namespace kinroll::platform {

Executors::Executors(std::size_t shared_threads, std::size_t blocking_threads)
    : blocking_(blocking_threads), shared_guard_(asio::make_work_guard(shared_)) {
  for (std::size_t i = 0; i < shared_threads; ++i) {
    shared_threads_.emplace_back([this] { shared_.run(); });
  }
}

Executors::~Executors() {
  shared_guard_.reset();
  shared_.stop();
  for (auto& thread : shared_threads_) thread.join();
  blocking_.stop();
  blocking_.join();
}

}  // namespace kinroll::platform
