#pragma once
// Runs kinrollctl as a user runs it in a session: the environment of a daemon's home and bus.

#include <filesystem>
#include <string>
#include <vector>

#include "daemon_process.hpp"

namespace kinroll::testing {

struct CtlResult {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// kinrollctl with `args`, `input` on standard input, in `env`; waits for it to end.
CtlResult run_ctl(const Environment& env, const std::vector<std::string>& args,
                  const std::string& input = {});

}  // namespace kinroll::testing
