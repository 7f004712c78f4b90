#pragma once
// What ends the service: SIGTERM or SIGINT, or the session bus gone for good. The first reason
// given is the one that counts; those given later change nothing.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/unique_fd.hpp"

namespace kinroll {

// How long the answers in progress get to finish once the daemon shuts down. A D-Bus call or a
// CardDAV request takes milliseconds, a big batch or a whole-book answer a second or two; an
// answer still going after this (a client that stopped reading, say) is cut off, so that the
// daemon of the next session, which waits for this one, is not kept waiting.
inline constexpr std::chrono::seconds kShutdownGrace{3};

class ShutdownRequest : public std::enable_shared_from_this<ShutdownRequest> {
  struct Private {
    explicit Private() = default;
  };

 public:
  // `executor` is run by one thread (the main context); every member but request() runs there.
  static std::shared_ptr<ShutdownRequest> create(boost::asio::any_io_executor executor);
  ShutdownRequest(Private, boost::asio::any_io_executor executor);

  // From any thread.
  void request(std::string reason);
  // Completes with the first reason given, at once when one was given already.
  boost::asio::awaitable<std::string> requested();

 private:
  boost::asio::any_io_executor executor_;
  boost::asio::steady_timer timer_;
  std::optional<std::string> reason_;
};

// Reads SIGTERM and SIGINT from `signals` (see platform::block_termination_signals) for the life
// of the service, asking `shutdown` to end it on each.
boost::asio::awaitable<void> forward_termination_signals(platform::UniqueFd signals,
                                                         std::shared_ptr<ShutdownRequest> shutdown);

}  // namespace kinroll
