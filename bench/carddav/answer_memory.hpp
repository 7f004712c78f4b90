#pragma once
// The daemon's memory for each kind of answer, each measured from the daemon at rest: its
// resident memory once the trimmer has handed back what earlier answers left, and the highest
// it reaches while answering one request.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "http_client.hpp"

namespace kinroll::bench_carddav {

// Longer than the trimmer waits after a big answer before it hands memory back: the daemon is at
// rest after it.
inline constexpr auto kAtRest = std::chrono::milliseconds(3000);

struct MemoryProbe {
  std::string name;
  std::string request;
  std::function<void(const testing::HttpResponse&)> check;
  bool whole_book = false;  // bound: twice the answer's size + 32 MiB above the daemon at rest
};

// One request of each probe on `connection`, each after the daemon has come to rest; prints the
// peak over the memory at rest beside the answer's size.
void print_answer_memory(pid_t daemon, testing::HttpConnection& connection,
                         const std::vector<MemoryProbe>& probes, int size);

}  // namespace kinroll::bench_carddav
