#pragma once
// The import's progress line on a terminal: cards done, rate and time left. Draws nothing
// when standard error is not a terminal.

#include <chrono>
#include <cstdint>
#include <optional>

namespace kinroll::ctl {

class Progress {
 public:
  // `total_bytes`: the size of the input, when known, for the time left.
  explicit Progress(std::optional<std::uint64_t> total_bytes);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `cards` read so far, `bytes` of the input consumed so far.
  void update(std::uint64_t cards, std::uint64_t bytes);
  // Clears the line.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;

  bool enabled_;
  bool drawn_ = false;
  std::optional<std::uint64_t> total_bytes_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_draw_{};
};

}  // namespace kinroll::ctl
