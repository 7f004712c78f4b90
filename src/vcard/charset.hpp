#pragma once
// Text in a named character set (CHARSET=Shift_JIS, Windows-1252, ...) to UTF-8 through the C
// library's iconv.

#include <optional>
#include <string>
#include <string_view>

namespace kinroll::vcard {

// `bytes` converted from `charset` to UTF-8; nothing when iconv does not know the character
// set. Bytes the character set does not define become U+FFFD.
std::optional<std::string> to_utf8(std::string_view bytes, std::string_view charset);

// UTF-8 and its plain ASCII subset need no conversion.
bool is_utf8_charset(std::string_view charset);

}  // namespace kinroll::vcard
