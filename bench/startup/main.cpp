// Time from exec to the "schema ready" line, on an empty home and on a home whose
// database holds 10,000 raw contacts. Prints the median and spread of each.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "contact_fill.hpp"
#include "daemon_process.hpp"
#include "temp_dir.hpp"

using namespace kinroll;
using Clock = std::chrono::steady_clock;

namespace {

// An odd number, so the median is a real sample: index 15 of the sorted 31, with 15 on either
// side.
constexpr int kRuns = 31;

// Starts a daemon on the given home, waits for its ready line and returns the milliseconds
// between. The clock is read again before the kill, so shutdown is not part of the figure.
double start_once(const std::filesystem::path& home) {
  const auto begin = Clock::now();
  testing::ChildProcess daemon(testing::daemon_command(),
                               testing::daemon_environment(home, std::nullopt));
  if (!daemon.wait_for_output("schema ready: ")) {
    std::fprintf(stderr, "daemon did not start: %s\n", daemon.output().c_str());
    std::exit(1);
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
  daemon.kill(SIGKILL);
  // Waits for the process to end, so that the next start on the same home does not meet the old
  // daemon.
  daemon.wait_exit();
  return ms;
}

// Takes the samples by value, since it sorts them.
void report(const char* label, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  std::printf("%-34s median %7.2f ms   min %7.2f ms   max %7.2f ms   (%zu runs)\n", label,
              samples[samples.size() / 2], samples.front(), samples.back(), samples.size());
}

}  // namespace

int main() {
  std::vector<double> empty;
  for (int i = 0; i < kRuns; ++i) {
    // Declared inside the loop so that each run gets a new home, whereas the filled runs below all
    // share one.
    testing::TempDir home;
    empty.push_back(start_once(home.path()));
  }
  testing::TempDir full;
  testing::fill_contacts(full.path(), 10000);
  start_once(full.path());  // first start creates the token
  std::vector<double> filled;
  for (int i = 0; i < kRuns; ++i) filled.push_back(start_once(full.path()));

  std::printf("startup: exec to \"schema ready\" (target: median under 30 ms)\n");
  report("empty home", empty);
  report("10,000 raw contacts", filled);
  return 0;
}
