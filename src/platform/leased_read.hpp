#pragma once
// Reading a call's message on the blocking pool, so that a large message does not hold up
// the other calls of its connection.

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/bus_interface.hpp"
#include "platform/bus_reader.hpp"
#include "platform/executors.hpp"

namespace kinroll::platform {

// Runs `read(reader)` over the message of `call` on `pool` and returns its result. The
// message travels to the pool in a lease and comes back to the call when the job ends,
// whether `read` returned or threw.
template <class Read>
asio::awaitable<std::invoke_result_t<Read&, MessageReader&>> read_on_pool(asio::thread_pool& pool,
                                                                          MethodCall& call,
                                                                          Read read) {
  using Result = std::invoke_result_t<Read&, MessageReader&>;
  struct Outcome {
    MessageLease lease;
    std::optional<Result> value;
    std::exception_ptr error;
  };
  auto job = [lease = call.lease(), read = std::move(read)]() mutable {
    Outcome outcome{std::move(lease), std::nullopt, nullptr};
    try {
      MessageReader reader(outcome.lease.get());
      outcome.value.emplace(read(reader));
    } catch (...) {
      outcome.error = std::current_exception();
    }
    return outcome;
  };
  auto pending = run_blocking(pool, std::move(job));
  auto outcome = co_await std::move(pending);
  call.restore(std::move(outcome.lease));
  if (outcome.error) std::rethrow_exception(outcome.error);
  co_return std::move(*outcome.value);
}

}  // namespace kinroll::platform
