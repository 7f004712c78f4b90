#pragma once
// Runs a program on a terminal of its own (a pseudo-terminal), as a person at a shell runs it:
// standard input, output and error are the terminal, which neither echoes the input nor turns
// line feeds into CR LF, so that the output reads as the program wrote it.

#include <string>
#include <vector>

#include "ctl_process.hpp"
#include "daemon_process.hpp"

namespace kinroll::testing {

// `argv` (a full path first) with exactly `env`; `input` is typed on the terminal at once.
CtlResult run_on_terminal(const std::vector<std::string>& argv, const Environment& env,
                          const std::string& input = {});

}  // namespace kinroll::testing
