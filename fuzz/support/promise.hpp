#pragma once
// Shared by the fuzz targets: what they do when the code under test breaks a promise, and the
// mark of their own code.

// Marks the harness's own code (input decoding, checks): it is not what is fuzzed, so it goes
// without coverage instrumentation, which would only add noise to the feedback and time to
// every run.
#define KINROLL_FUZZ_HARNESS __attribute__((no_sanitize("coverage")))

namespace kinroll::fuzz {

// Prints the promise that failed and aborts, so libFuzzer keeps the input.
KINROLL_FUZZ_HARNESS void require(bool holds, const char* promise);

}  // namespace kinroll::fuzz
