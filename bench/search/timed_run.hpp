#pragma once
// A program run to its end, with its wall time from start to exit.

#include <string>
#include <vector>

#include "daemon_process.hpp"

namespace kinroll::bench {

struct TimedRun {
  int status = -1;
  double seconds = 0;
  std::string output;  // standard output and standard error
};

TimedRun run_timed(const std::vector<std::string>& argv, const testing::Environment& env);

}  // namespace kinroll::bench
