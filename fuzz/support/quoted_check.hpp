#pragma once
// The promises of platform::quoted, which every error message naming a client's text relies
// on: one line without control characters, bounded, and read back to the text it shows.

#include <string_view>

#include "promise.hpp"

namespace kinroll::fuzz {

// `shown` must be quoted(original): a double-quoted text whose escapes read back to the first
// at most kShownTextLimit bytes of `original` (cut on a character boundary), followed by the
// " (first N of M bytes)" note exactly when it was cut. Aborts otherwise.
KINROLL_FUZZ_HARNESS void check_quoted(std::string_view original, std::string_view shown);

}  // namespace kinroll::fuzz
