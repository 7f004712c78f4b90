#pragma once
// How long a CardDAV connection may take over each step of a request. Every client is local
// (the listener is on the loopback interface): one that means to talk writes its header at
// once and its body at the speed of memory. These bounds are for the others, each of which
// would otherwise hold a descriptor (and what it sent) for as long as it pleased.

#include <chrono>
#include <cstdint>
#include <string>

namespace kinroll::carddav {

// From accept, or from the last answer on a connection that never authenticated, to the end
// of the request header: a few hundred bytes that a local client writes in one go. Ten seconds
// leave room for a machine that is swapping.
inline constexpr std::chrono::milliseconds kHeaderTimeout = std::chrono::seconds(10);
// An authenticated connection may wait this long for its next request (after which its header
// has kHeaderTimeout). Longer than the minute after which libsoup (EDS, GNOME Contacts) drops
// its own idle connections: the client is the one that closes, so a request it sends on a
// kept connection never meets our close half-way. EDS refreshes minutes apart and reconnects
// for each refresh anyway.
inline constexpr std::chrono::milliseconds kIdleTimeout = std::chrono::seconds(120);
// What a body being read, or an answer being written, may take before the least rate below
// applies: the time a client needs to start, whatever the size.
inline constexpr std::chrono::milliseconds kTransferGrace = std::chrono::seconds(10);
// On top of the grace, each byte of a body read or of an answer written may take this much:
// a hundred times slower than a loaded machine moves bytes through loopback, yet it lets no
// connection hold a body or an unread answer for long by trickling.
inline constexpr std::uint64_t kMinBytesPerSecond = 256 * 1024;

struct ConnectionBounds {
  std::chrono::milliseconds header = kHeaderTimeout;
  std::chrono::milliseconds idle = kIdleTimeout;
  std::chrono::milliseconds transfer_grace = kTransferGrace;
};

// The time `bytes` of a body or an answer may take to move, counted from the start.
inline std::chrono::milliseconds transfer_time(const ConnectionBounds& bounds,
                                               std::uint64_t bytes) {
  return bounds.transfer_grace + std::chrono::milliseconds(bytes * 1000 / kMinBytesPerSecond);
}

// "10 s" for whole seconds, "250 ms" otherwise: a bound as the log names it.
inline std::string duration_text(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace kinroll::carddav
