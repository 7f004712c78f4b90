/*
 * Runs the tool to its end within two minutes; a run still going then reports status -1 and is
 * killed as the ChildProcess goes out of scope.
 */
#include "ctl_process.hpp"

#include <chrono>

namespace kinroll::testing {

CtlResult run_ctl(const Environment& env, const std::vector<std::string>& args,
                  const std::string& input) {
  std::vector<std::string> argv{KINROLLCTL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess process(argv, env, input);
  const auto status = process.wait_exit(std::chrono::minutes(2));
  return {status.value_or(-1), process.output()};
}

}  // namespace kinroll::testing
