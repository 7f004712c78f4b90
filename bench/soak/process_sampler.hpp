#pragma once
// What the daemon holds at one moment: resident memory, open descriptors and threads, read
// from /proc.

#include <sys/types.h>

#include <cstddef>
#include <optional>

namespace kinroll::soak {

struct ProcessSample {
  double rss_mib = 0;
  std::size_t fds = 0;
  std::size_t threads = 0;
};

// Nothing when the process is gone.
std::optional<ProcessSample> sample_process(pid_t pid);

}  // namespace kinroll::soak
