#pragma once
// Property values from their written form to text and bytes: backslash escapes, 2.1's
// QUOTED-PRINTABLE, CHARSET, Base64 and data: URIs.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/data_row.hpp"
#include "vcard/content_line.hpp"

namespace kinroll::vcard {

// A value that cannot be decoded at all (an unknown character set): its line is left out.
class ValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "=XX" to the byte XX; "=" before a line end (a soft line break) is dropped; anything else
// is kept as written.
std::string decode_quoted_printable(std::string_view text);

// Base64 with white space anywhere and missing padding tolerated; nothing when malformed.
std::optional<model::Bytes> decode_base64(std::string_view text);

// The text at the positions separated by an unescaped `separator` (";" between the parts of N
// and ADR, "," between the values of NICKNAME), each still escaped.
std::vector<std::string_view> split_unescaped(std::string_view text, char separator);

// "\\" "\n" "\N" "\," "\;" "\:" to what they stand for; any other backslash stays.
std::string unescape(std::string_view text);

// Text as the store keeps it: line breaks as LF, no NUL, valid UTF-8 (ill-formed bytes become
// U+FFFD).
std::string clean_text(std::string text);

// The value of a text property as parts: split at unescaped `separator` when given, each part
// QUOTED-PRINTABLE-decoded, converted from its CHARSET, unescaped and cleaned. Throws ValueError
// for an unknown character set.
std::vector<std::string> text_parts(const ContentLine& line, std::optional<char> separator);

// The single text value of a property (no splitting).
std::string text_value(const ContentLine& line);

// The value with only its encoding and character set undone: no unescaping (for values the
// writer does not escape, such as dates). Throws ValueError.
std::string raw_text_value(const ContentLine& line);

// The bytes of an inline binary value (PHOTO): ENCODING=b / BASE64 (also 2.1's bare BASE64),
// or a "data:" URI with ";base64". Nothing for a reference to elsewhere (a URL) or malformed
// Base64.
std::optional<model::Bytes> binary_value(const ContentLine& line);

}  // namespace kinroll::vcard
