#pragma once
// What the soak prints while it runs: every ten seconds one line with the rate of each group
// of requests since the last line, the errors so far and the daemon's memory, descriptors and
// threads; at the end the totals of every kind and every error.

#include <chrono>
#include <optional>

#include "process_sampler.hpp"
#include "tally.hpp"

namespace kinroll::soak {

class Progress {
 public:
  explicit Progress(const Tally& tally);

  // Prints the line for now with the daemon's figures (nothing once it is gone) and the size
  // of its database.
  void line(const std::optional<ProcessSample>& sample, double database_mib);
  // Requests of every kind with their mean rate over the run, then every error with its count
  // and first message.
  void totals() const;

 private:
  using Clock = std::chrono::steady_clock;

  const Tally& tally_;
  Clock::time_point start_;
  Clock::time_point last_time_;
  Tally::Counts last_;
};

}  // namespace kinroll::soak
