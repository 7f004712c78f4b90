/*
 * Times a child process on the steady clock, from just before its launch until the wait for its
 * exit returns.
 */
#include "timed_run.hpp"

#include <chrono>

namespace kinroll::bench {

TimedRun run_timed(const std::vector<std::string>& argv, const testing::Environment& env) {
  const auto start = std::chrono::steady_clock::now();
  testing::ChildProcess process(argv, env);
  const auto status = process.wait_exit(std::chrono::minutes(5));
  TimedRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // -1 marks a wait that gave no exit status.
  run.status = status.value_or(-1);
  run.output = process.output();
  return run;
}

}  // namespace kinroll::bench
