#pragma once

#include <string>
#include <string_view>

namespace kinroll::platform {

// `text` between double quotes, with backslash escapes for a double quote, a backslash and
// control characters (\n, \r, \t, \0, otherwise \u{hex}), as error messages show values.
std::string quoted(std::string_view text);

}  // namespace kinroll::platform
