#pragma once
// "did you mean": the known word a mistyped command or option most probably meant.

#include <optional>
#include <string>
#include <vector>

namespace kinroll::ctl {

// The candidate one or two edits (a letter left out, added, changed or two swapped) away from
// `word`, or the only one that `word` begins; nothing when none is that close.
std::optional<std::string> closest(const std::string& word,
                                   const std::vector<std::string>& candidates);

}  // namespace kinroll::ctl
