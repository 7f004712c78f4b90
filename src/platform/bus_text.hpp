#pragma once
// What a D-Bus string can carry. sd-bus refuses, with EINVAL, a string that is not well-formed
// UTF-8 or that holds a noncharacter (U+FDD0..U+FDEF and the last two code points of every
// plane: U+FFFE, U+FFFF, U+1FFFE, ...), and the message it was to go in can then not be sent
// at all; a NUL byte would end the string early.

#include <optional>
#include <string>
#include <string_view>

namespace kinroll::platform {

struct BusTextRepair {
  std::string text;   // U+FFFD in place of each character the bus cannot carry
  std::string first;  // the first of them: "U+FFFF", "U+0000" or "ill-formed UTF-8"
};

// Nothing when `text` goes on the bus as it is.
std::optional<BusTextRepair> repaired_for_bus(std::string_view text);

}  // namespace kinroll::platform
