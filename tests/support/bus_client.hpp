#pragma once
// A small synchronous sd-bus client on a connection of its own, to drive a service the way
// a peer does, and a helper to run a coroutine on a strand and wait for its result.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdint>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/bus_handles.hpp"

namespace kinroll::testing {

// Half the bus's 128 MiB message limit: the array length limit of the D-Bus wire format.
inline constexpr std::uint32_t k64MiB = 64 * 1024 * 1024;

class BusClient {
 public:
  // Connects to the bus at `address`.
  explicit BusClient(const std::string& address);
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;

  sd_bus* bus() const { return bus_.get(); }
  std::string unique_name();

  // A method call to fill with arguments (MessageWriter) before call() or send().
  platform::MessagePtr new_call(const char* destination, const char* path, const char* interface,
                                const char* member);

  // The answer to one call: the method return, or the error's name and message.
  struct Reply {
    platform::MessagePtr message;
    std::string error_name;
    std::string error_message;
    bool ok() const { return error_name.empty(); }
  };
  // Sends `call` and waits for its answer; other messages arriving meanwhile stay queued
  // for wait_for().
  Reply call(const platform::MessagePtr& call,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Collects every message matching `rule` ("type='signal',interface='org.example.I'").
  void add_match(const std::string& rule);
  // Sends `call` without waiting; its answer is collected with the matched messages. A reply
  // timeout of zero is sd-bus's default (25 s).
  void send(const platform::MessagePtr& call,
            std::chrono::microseconds reply_timeout = std::chrono::microseconds::zero());
  // Processes the connection until `count` messages are collected or the timeout passes;
  // returns everything collected so far, in arrival order.
  const std::vector<platform::MessagePtr>& wait_for(
      std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  static int collect(sd_bus_message* message, void* userdata, sd_bus_error* error);

  platform::BusPtr bus_;
  std::vector<platform::SlotPtr> matches_;
  std::vector<platform::MessagePtr> collected_;
};

// "signal <interface>.<member>", "return", or "error <name>: <message>": one line a test
// can compare.
std::string describe(sd_bus_message* message);

// Runs `coroutine` on `executor` and waits for its result (or rethrows its exception);
// throws std::runtime_error when it does not finish within `timeout`.
template <class Executor, class Awaitable>
auto run_on(const Executor& executor, Awaitable coroutine,
            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto future = boost::asio::co_spawn(executor, std::move(coroutine), boost::asio::use_future);
  if (future.wait_for(timeout) != std::future_status::ready) {
    throw std::runtime_error("coroutine did not finish in time");
  }
  return future.get();
}

}  // namespace kinroll::testing
