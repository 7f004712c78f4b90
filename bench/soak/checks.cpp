/*
 * Counts verdicts and failures while printing them, and flushes after each line so that finished
 * verdicts survive in a redirected log if the run dies later.
 */
#include "checks.hpp"

#include <cstdio>

namespace kinroll::soak {

void Checks::check(const std::string& what, bool passed, const std::string& figures) {
  ++made_;
  if (!passed) ++failed_;
  std::printf("%s  %s: %s\n", passed ? "PASS" : "FAIL", what.c_str(), figures.c_str());
  std::fflush(stdout);
}

std::string Checks::summary() const {
  if (passed()) return "soak: PASS (" + std::to_string(made_) + " checks)";
  return "soak: FAIL (" + std::to_string(failed_) + " of " + std::to_string(made_) + " checks)";
}

}  // namespace kinroll::soak
