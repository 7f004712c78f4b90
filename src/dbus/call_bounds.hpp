#pragma once
// How much work the service's clients may have asked for and not yet been answered (see
// platform/bus_admission.hpp). Without bounds, a client that sends calls and does not read the
// replies (a search box that queries on every key, in a program whose main loop hangs) has the
// daemon run every one and hold every reply: 600 lists of a whole book of 20,000 contacts took
// it past 2 GB, and every other caller waited behind them.

#include <cstddef>
#include <cstdint>

namespace kinroll::dbus {

// Two: a call never waits for one slow call of the same client before it (a list view asks for
// a contact while the list is still read). More would only lengthen the queue at the store,
// which takes one job at a time.
inline constexpr std::size_t kClientCallsRunning = 2;
// A fast typist's queries, one on every key, sent before the first is answered, all wait their
// turn. A client with more waiting is refused and told to read its replies: it also bounds what
// a client that never reads has the bus hold for it, the replies of its running and waiting
// calls (some 50 MB of lists of a whole book of 20,000 contacts).
inline constexpr std::size_t kClientCallsWaiting = 32;
// Over all clients, eight clients' two each. The store runs one job at a time, so more running
// calls would only wait longer in its queue, with a point read behind all of them.
inline constexpr std::size_t kTotalCallsRunning = 16;
// Eight clients' full queues. A waiting call holds only its message.
inline constexpr std::size_t kTotalCallsWaiting = 8 * kClientCallsWaiting;
// One client's replies not yet written to the bus: while it is over, its calls wait. Twice the
// list of a whole book of 100,000 contacts, so a client reading its lists is never held back.
inline constexpr std::uint64_t kClientReplyBytes = std::uint64_t{16} << 20;
// All replies not yet written: while over, no call starts. The bus stops taking the daemon's
// messages only while it holds too many of them for clients that do not read theirs; then
// nothing gets through to anyone, and what more calls answered would only pile up here.
inline constexpr std::uint64_t kTotalReplyBytes = std::uint64_t{64} << 20;

}  // namespace kinroll::dbus
