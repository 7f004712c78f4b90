#pragma once
// One client floods the daemon: it sends many QueryContactsFull("") calls over 20,000 contacts
// and reads none of the replies for 20 s, as a search box that queries on every key would in a
// program whose main loop has stalled. Two shapes, each on a daemon of its own: 600 calls at
// once (the report that found the fault: the daemon grew past 2 GB), and 600 at once with one
// more every 20 ms, which keeps the daemon busy with the flood for the whole window. Measured
// meanwhile: the daemon's peak resident memory, and the round trip of another client's
// GetRawContact, one call every 20 ms. Then the flooding client reads: how long until every
// call is answered, and with what. Both go on a bus with a desktop session's limits.

namespace kinroll::bench_dbus {

// Prints the figures; 0 when every call was answered, 1 otherwise.
int run_flood();

}  // namespace kinroll::bench_dbus
