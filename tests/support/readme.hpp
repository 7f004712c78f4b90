#pragma once
// The code blocks of the README, so that tests run its commands as a user copies them.

#include <string>

namespace kinroll::testing {

// The body of the first fenced block of `language` ("sh", "ini") whose first line starts with
// `first_line`; empty when there is none.
std::string readme_block(const std::string& language, const std::string& first_line);

}  // namespace kinroll::testing
