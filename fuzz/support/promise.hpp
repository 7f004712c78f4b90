#pragma once
// What a fuzz target does when the code under test breaks one of its promises.

// Marks the checking code of a target: it is not what is fuzzed, so it goes without coverage
// instrumentation, which would only add noise to the feedback and time to every run.
#define KINROLL_FUZZ_CHECK __attribute__((no_sanitize("coverage")))

namespace kinroll::fuzz {

// Prints the promise that failed and aborts, so libFuzzer keeps the input.
KINROLL_FUZZ_CHECK void require(bool holds, const char* promise);

}  // namespace kinroll::fuzz
