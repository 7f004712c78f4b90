/*
 * Lets the daemon rest before each probe, then compares its resident memory with the high-water
 * mark after one request, so each printed rise belongs to that request alone.
 */
#include "answer_memory.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

#include "bench_figures.hpp"
#include "dav_requests.hpp"

namespace kinroll::bench_carddav {

namespace {

constexpr double kMiB = 1 << 20;

}  // namespace

void print_answer_memory(pid_t daemon, testing::HttpConnection& connection,
                         const std::vector<MemoryProbe>& probes, int size) {
  std::printf("  peak memory per request kind, above the daemon at rest (after %lld ms)\n",
              static_cast<long long>(kAtRest.count()));
  for (const auto& probe : probes) {
    std::this_thread::sleep_for(kAtRest);
    const double rest = testing::process_status_mib(daemon, "VmRSS").value_or(0);
    // VmHWM never falls by itself; without this an earlier, larger probe would still set the peak.
    testing::reset_peak_rss(daemon);
    const auto timed = testing::exchange(connection, probe.request, std::chrono::minutes(5));
    const double peak = testing::process_status_mib(daemon, "VmHWM").value_or(0);
    probe.check(timed.response);
    const double answer = static_cast<double>(timed.response.body.size()) / kMiB;
    std::printf(
        "    %-38s %6d at rest %7.1f MiB, peak %7.1f MiB: +%7.1f MiB for an answer of %7.1f MiB",
        probe.name.c_str(), size, rest, peak, peak - rest, answer);
    if (probe.whole_book) {
      // An answer of 100 MiB may raise the peak by 232 MiB; going over prints OVER but doesn't
      // stop the run.
      const double bound = 2 * answer + 32;
      std::printf("  bound %7.1f MiB (%s)", bound, peak - rest <= bound ? "within" : "OVER");
    }
    std::printf("\n");
    // Shows the finished line before the next probe's wait, even when stdout is a pipe.
    std::fflush(stdout);
  }
}

}  // namespace kinroll::bench_carddav
