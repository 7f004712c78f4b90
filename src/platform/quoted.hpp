#pragma once
// Client text shown inside error messages. A caller may send texts of many megabytes, and an
// error message that grows past the bus's limits would cost the daemon its connection, so
// only the start of a long text is shown.

#include <cstddef>
#include <string>
#include <string_view>

namespace kinroll::platform {

// Texts up to this many bytes are shown whole.
inline constexpr std::size_t kShownTextLimit = 1024;

// The longest prefix of `text` (UTF-8) of at most `limit` bytes that ends on a character
// boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) noexcept;

// `text` itself when it is at most `limit` bytes; otherwise its start followed by
// "... (first N of M bytes)".
std::string excerpt(std::string_view text, std::size_t limit = kShownTextLimit);

// `text` between double quotes, with backslash escapes for a double quote, a backslash and
// control characters (\n, \r, \t, \0, otherwise \u{hex}, the C1 controls U+0080 to U+009F
// included), as error messages show values. A text over kShownTextLimit bytes shows its
// start only, followed by " (first N of M bytes)" after the closing quote.
std::string quoted(std::string_view text);

}  // namespace kinroll::platform
