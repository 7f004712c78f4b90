/*
 * Turns a failed check into one line on stderr and an abort; a check that holds has no effect.
 */
#include "promise.hpp"

#include <cstdio>
#include <cstdlib>

namespace kinroll::fuzz {

KINROLL_FUZZ_HARNESS void require(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

}  // namespace kinroll::fuzz
