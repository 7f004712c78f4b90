/*
 * Redraws one line on standard error in place, from the running totals passed to update(). Rate
 * and time left are averages since construction. finish() erases the line, and the destructor
 * calls it, so stack unwinding clears it too.
 */
#include "ctl/progress.hpp"

#include <unistd.h>

#include <cstdio>

#include "ctl/terminal.hpp"

namespace kinroll::ctl {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;

}  // namespace

Progress::Progress(std::optional<std::uint64_t> total_bytes)
    : enabled_(is_terminal(STDERR_FILENO)), total_bytes_(total_bytes) {}

Progress::~Progress() {
  finish();
}

void Progress::update(std::uint64_t cards, std::uint64_t bytes) {
  if (!enabled_) return;
  const auto now = Clock::now();
  // The first call draws at once; later ones within 100 ms of the last drawing print nothing.
  if (drawn_ && now - last_draw_ < kRedrawEvery) return;
  last_draw_ = now;
  drawn_ = true;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(cards) / seconds : 0.0;
  if (total_bytes_ && *total_bytes_ > 0) {
    const double done =
        std::min(1.0, static_cast<double>(bytes) / static_cast<double>(*total_bytes_));
    const int filled = static_cast<int>(done * kBarWidth);
    // Takes the rest to go at the average pace so far: a quarter done after 10 s gives 10 * 0.75 /
    // 0.25 = 30 s left.
    const double left = done > 0 ? seconds * (1.0 - done) / done : 0.0;
    std::fprintf(stderr, "\r[%-*.*s] %3d%%  %llu cards  %.0f/s  %.0f s left ", kBarWidth, filled,
                 "##############################", static_cast<int>(done * 100),
                 static_cast<unsigned long long>(cards), rate, left);
  } else {
    std::fprintf(stderr, "\r%llu cards  %.0f/s ", static_cast<unsigned long long>(cards), rate);
  }
  std::fflush(stderr);
}

void Progress::finish() {
  if (!enabled_ || !drawn_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace kinroll::ctl
