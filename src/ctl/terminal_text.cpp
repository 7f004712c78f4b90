/*
 * Walks UTF-8 text code point by code point and either rewrites it with escapes or counts its
 * columns. Both uses share one walk, so malformed bytes are cut at the same places in each. pad_to
 * measures the text exactly as given, so text that needs escapes has to be escaped before it gets
 * there.
 */
#include "ctl/terminal_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cstdio>

#include "ctl/terminal.hpp"

namespace kinroll::ctl {
namespace {

bool needs_escape(UChar32 c) {
  const auto type = u_charType(c);
  return type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
         u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL);
}

std::string escape(UChar32 c) {
  switch (c) {
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    default:
      break;
  }
  char out[12];
  if (c < 0x80) {
    std::snprintf(out, sizeof out, "\\x%02x", static_cast<unsigned>(c));
  } else {
    std::snprintf(out, sizeof out, "\\u%04x", static_cast<unsigned>(c));
  }
  return out;
}

// Each code point of `text` with its bytes; a byte that starts no valid sequence comes as
// U+FFFD with that one byte.
template <class Visit>
void for_each_code_point(std::string_view text, Visit&& visit) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t at = 0;
  while (at < length) {
    const int32_t start = at;
    UChar32 c = 0;
    // U8_NEXT moves `at` past what it read and leaves a negative value in `c` for malformed bytes.
    U8_NEXT(bytes, at, length, c);
    if (c < 0) c = 0xFFFD;
    visit(c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
  }
}

}  // namespace

std::string terminal_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](UChar32 c, std::string_view bytes) {
    if (needs_escape(c)) {
      out += escape(c);
    } else {
      out += bytes;
    }
  });
  return out;
}

std::string for_stdout(std::string_view text) {
  return is_terminal(STDOUT_FILENO) ? terminal_safe(text) : std::string(text);
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for_each_code_point(text, [&](UChar32 c, std::string_view) {
    const auto type = u_charType(c);
    if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_FORMAT_CHAR) return;
    const auto east_asian = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    width += east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH ? 2 : 1;
  });
  return width;
}

void pad_to(std::ostream& out, std::string_view text, std::size_t width) {
  out << text;
  const auto used = display_width(text);
  // The test guards the unsigned subtraction: a text of 42 columns in a width of 40 would
  // otherwise wrap round to a huge count of blanks.
  if (used < width) out << std::string(width - used, ' ');
}

}  // namespace kinroll::ctl
