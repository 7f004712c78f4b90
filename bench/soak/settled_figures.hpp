#pragma once
// The daemon's memory and descriptors once the soak has settled: sampled every second after
// the first minute, then the second minute compared with the last. Medians of a minute ride
// over the answers that happen to be in flight at one sample; a leak lifts them all the same.

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "checks.hpp"
#include "process_sampler.hpp"

namespace kinroll::soak {

class SettledFigures {
 public:
  static constexpr std::chrono::seconds kSettled{60};

  // A sample taken `elapsed` after the clients started, with the database's size then; those
  // of the first minute are left out.
  void add(std::chrono::steady_clock::duration elapsed, const ProcessSample& sample,
           double database_mib);

  // Checks that resident memory stayed flat: the last minute's median at most 10 % above the
  // second minute's. Runs too short for two minutes that do not overlap are only noted.
  void check_flat(Checks& checks) const;

  // The samples of one stretch of the run.
  struct Window {
    double rss_median = 0;
    double rss_max = 0;
    std::size_t fds_median = 0;
    std::size_t fds_max = 0;
    std::size_t threads_max = 0;
    double database_mib = 0;  // at the window's end
  };

 private:
  struct Timed {
    double seconds;
    ProcessSample sample;
    double database_mib;
  };
  Window window(double from_seconds, double to_seconds) const;

  std::vector<Timed> samples_;
};

}  // namespace kinroll::soak
