#pragma once
// Answers about contacts with large photos: a multiget that names one contact many times, and
// a sync-collection that lists contacts without their vCards. Neither may cost the daemon
// memory or time per copy of a photo it sends, or per photo it does not send.

namespace kinroll::bench_carddav {

// Prints their times, the daemon's peak memory over its memory before, and the round trip of
// D-Bus writes made during the multiget, on a daemon of its own.
void measure_photos();

}  // namespace kinroll::bench_carddav
