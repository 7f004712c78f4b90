#pragma once
// A program run to its end with its wall time and its own peak resident memory.

#include <string>
#include <vector>

#include "daemon_process.hpp"

namespace kinroll::bench {

struct Measured {
  int status = -1;
  double seconds = 0;
  double peak_rss_mib = 0;
};

// Runs `argv` in `env` under GNU time with its output going to `log`; waits for it.
Measured run_measured(const std::vector<std::string>& argv, const testing::Environment& env,
                      const std::string& log);

}  // namespace kinroll::bench
