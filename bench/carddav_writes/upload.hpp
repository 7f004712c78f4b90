#pragma once
// A first sync of vdirsyncer into an empty book: one PUT per card, If-None-Match: *,
// Content-Type: text/vcard; charset=utf-8, each at its UID + ".vcf", one after another over
// one kept-alive connection.

#include <cstdint>
#include <vector>

namespace kinroll::bench_carddav_writes {

struct Upload {
  double total_ms = 0;           // first request sent to last answer read
  std::vector<double> each_ms;   // every request's own time
  std::uintmax_t log_bytes = 0;  // the write-ahead log's file after the last answer
};

// Uploads `cards` typical cards to a daemon of its own with an empty book, and checks that
// every one was created and is in its database.
Upload upload_like_vdirsyncer(int cards);

}  // namespace kinroll::bench_carddav_writes
