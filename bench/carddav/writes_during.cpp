/*
 * Measures how long single-contact D-Bus writes take while a multiget is being answered, and
 * prints a summary. A reader thread waits for the answer on its own HTTP connection, while the
 * calling thread writes until the reader raises a flag.
 */
#include "writes_during.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>

#include "bench_figures.hpp"
#include "dav_requests.hpp"
#include "fill.hpp"

namespace kinroll::bench_carddav {

std::vector<double> writes_during_multiget(testing::ServiceHarness& harness, std::uint16_t port,
                                           const std::string& multiget, std::size_t hrefs,
                                           int first_person) {
  testing::HttpConnection connection(port);
  std::atomic<bool> answered{false};
  std::string error;
  std::vector<double> latencies;
  {
    // Leaving the enclosing block joins this thread, which makes it sound to read the plain string
    // `error` afterwards.
    std::jthread reader([&] {
      try {
        const auto timed = testing::exchange(connection, multiget, std::chrono::minutes(5));
        testing::check_multistatus(timed.response, {hrefs, hrefs, std::nullopt, {}},
                                   "multiget during writes");
      } catch (const std::exception& e) {
        // An exception leaving a thread would end the process, so its text is kept and thrown
        // again after the join.
        error = e.what();
      }
      // Set after a failure too, or the write loop would never end.
      answered = true;
    });
    for (int i = first_person; !answered.load(); ++i) {
      const double ms = add_one_contact(harness, i);
      // Drops the write during which the answer arrived, as it ran partly without load.
      if (!answered.load()) latencies.push_back(ms);
    }
  }
  if (!error.empty()) throw std::runtime_error(error);
  return latencies;
}

void print_writes(const std::vector<double>& writes, const std::string& during) {
  if (writes.empty()) {
    std::printf("  D-Bus write during %s: the answer came first\n", during.c_str());
    return;
  }
  auto sorted = writes;
  std::sort(sorted.begin(), sorted.end());
  // With 200 writes this is index 198, the second largest; with 100 or fewer it equals the
  // maximum.
  const auto p99 = sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
  const auto over = std::count_if(sorted.begin(), sorted.end(), [](double ms) { return ms > 50; });
  std::printf(
      "  D-Bus write (ApplyBatch, 1 contact) during %s: median %.3f ms, p99 %.3f ms, max %.3f "
      "ms, over 50 ms %td, n=%zu  target <= 50 ms\n",
      during.c_str(), testing::median(sorted), p99, sorted.back(), over, sorted.size());
}

}  // namespace kinroll::bench_carddav
