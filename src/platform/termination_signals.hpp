#pragma once
// SIGTERM and SIGINT as a descriptor to read instead of handlers. Blocked from the start of the
// process in every thread, they never end it by their default action, whatever it is doing: a
// second SIGTERM while the daemon shuts down (systemd sends one when the bus name goes) only
// waits unread.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <string>

#include "platform/unique_fd.hpp"

namespace kinroll::platform {

// Blocks SIGTERM and SIGINT in the calling thread, and so in every thread it starts afterwards,
// and returns a descriptor from which they are read. Call it before any other thread starts.
UniqueFd block_termination_signals();

// Waits for the next signal on `signals` and returns its name ("SIGTERM").
boost::asio::awaitable<std::string> next_termination_signal(
    boost::asio::posix::stream_descriptor& signals);

}  // namespace kinroll::platform
