/*
 * Keeps the samples of the settled part of a run and judges from them whether resident memory
 * grew. check_flat() cuts two one-minute windows out of them and compares their medians;
 * descriptors, threads and database size only appear in the message. Samples must be added in time
 * order, because the last one marks the end of the run.
 */
#include "settled_figures.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "bench_figures.hpp"

namespace kinroll::soak {

namespace {

constexpr double kMinute = 60;
constexpr double kRssGrowth = 0.10;

std::string describe(const char* name, const SettledFigures::Window& window) {
  char text[200];
  std::snprintf(text, sizeof text,
                "%s: rss median %.1f MiB (max %.1f), fds median %zu (max %zu), threads max %zu, "
                "database %.1f MiB",
                name, window.rss_median, window.rss_max, window.fds_median, window.fds_max,
                window.threads_max, window.database_mib);
  return text;
}

}  // namespace

void SettledFigures::add(std::chrono::steady_clock::duration elapsed, const ProcessSample& sample,
                         double database_mib) {
  if (elapsed < kSettled) return;
  samples_.push_back({std::chrono::duration<double>(elapsed).count(), sample, database_mib});
}

// Both ends are inclusive. The database size is overwritten by each sample in turn, so the latest
// one in the window remains.
SettledFigures::Window SettledFigures::window(double from_seconds, double to_seconds) const {
  std::vector<double> rss, fds;
  Window window;
  for (const auto& [seconds, sample, database_mib] : samples_) {
    if (seconds < from_seconds || seconds > to_seconds) continue;
    window.database_mib = database_mib;
    rss.push_back(sample.rss_mib);
    fds.push_back(static_cast<double>(sample.fds));
    window.rss_max = std::max(window.rss_max, sample.rss_mib);
    window.fds_max = std::max(window.fds_max, sample.fds);
    window.threads_max = std::max(window.threads_max, sample.threads);
  }
  window.rss_median = testing::median(rss);
  window.fds_median = static_cast<std::size_t>(testing::median(fds));
  return window;
}

void SettledFigures::check_flat(Checks& checks) const {
  const double last = samples_.empty() ? 0 : samples_.back().seconds;
  // From 180 s on the windows cannot overlap: a run whose last sample is at 185 s compares 60-120
  // s with 125-185 s.
  if (last < 3 * kMinute) {
    std::printf("note: memory growth is judged on runs of three minutes or more\n");
    return;
  }
  const auto second = window(kMinute, 2 * kMinute);
  const auto final = window(last - kMinute, last);
  // With a second-minute median of 200 MiB, the last minute passes up to 220 MiB.
  checks.check("resident memory flat after the first minute",
               final.rss_median <= second.rss_median * (1 + kRssGrowth),
               describe("second minute", second) + "; " + describe("last minute", final));
}

}  // namespace kinroll::soak
