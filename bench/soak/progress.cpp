/*
 * Turns the shared tally into console output. Each call of line() takes a snapshot, subtracts the
 * one kept from the call before and then keeps the new one, so line() needs a single caller at a
 * time while the clients go on counting. totals() takes a fresh snapshot and leaves that state
 * alone.
 */
#include "progress.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace kinroll::soak {

namespace {

// The groups of a line, in the order printed.
constexpr const char* kGroups[] = {"write",    "batch",    "read", "GET",
                                   "PROPFIND", "multiget", "idle", "half"};

std::uint64_t group_total(const Tally::Counts& counts, const std::string& group) {
  std::uint64_t total = 0;
  for (const auto& [kind, count] : counts.requests) {
    if (group_of(kind) == group) total += count;
  }
  return total;
}

double seconds(std::chrono::steady_clock::duration elapsed) {
  return std::chrono::duration<double>(elapsed).count();
}

}  // namespace

// last_ starts empty, so the first line sets everything tallied so far against the time since
// construction.
Progress::Progress(const Tally& tally) : tally_(tally), start_(Clock::now()), last_time_(start_) {}

void Progress::line(const std::optional<ProcessSample>& sample, double database_mib) {
  const auto now = Clock::now();
  const auto counts = tally_.snapshot();
  // The floor of 1 ms keeps the division below from dividing by zero when two lines come close
  // together.
  const double interval = std::max(seconds(now - last_time_), 1e-3);
  std::string text;
  char part[64];
  for (const char* group : kGroups) {
    // Counts only grow, so this unsigned difference cannot wrap. 250 more requests in 10 s print
    // as 25.0/s.
    const auto done = group_total(counts, group) - group_total(last_, group);
    std::snprintf(part, sizeof part, " %s %.1f/s", group, static_cast<double>(done) / interval);
    text += part;
  }
  std::string process = "daemon gone";
  if (sample) {
    std::snprintf(part, sizeof part, "rss %.1f MiB, fds %zu, threads %zu", sample->rss_mib,
                  sample->fds, sample->threads);
    process = part;
  }
  std::snprintf(part, sizeof part, ", database %.1f MiB", database_mib);
  process += part;
  std::printf("[%4.0f s]%s | errors %llu | %s\n", seconds(now - start_), text.c_str(),
              static_cast<unsigned long long>(counts.total_errors()), process.c_str());
  std::fflush(stdout);
  last_ = counts;
  last_time_ = now;
}

void Progress::totals() const {
  const auto counts = tally_.snapshot();
  const double run = std::max(seconds(Clock::now() - start_), 1e-3);
  std::printf("requests answered as expected, by kind (mean rate over %.0f s):\n", run);
  for (const auto& [kind, count] : counts.requests) {
    std::printf("  %-28s %10llu  %8.1f/s\n", kind.c_str(), static_cast<unsigned long long>(count),
                static_cast<double>(count) / run);
  }
  std::printf("errors, by kind: %llu\n", static_cast<unsigned long long>(counts.total_errors()));
  for (const auto& [kind, count] : counts.errors) {
    // at() finds an entry for each error kind because Tally::error() stores the first message
    // under the same lock as the first count.
    std::printf("  %-60s %8llu  first: %s\n", kind.c_str(), static_cast<unsigned long long>(count),
                counts.first_error.at(kind).c_str());
  }
  std::fflush(stdout);
}

}  // namespace kinroll::soak
