/*
 * Cuts long text on a character boundary and renders it for messages, plain through excerpt or
 * escaped through quoted. Both take their start from utf8_prefix and recognise a cut by its
 * shorter size, which also feeds the byte counts in the note. The limit applies to the input bytes
 * before escaping, so quoted output can be longer than the limit.
 */
#include "platform/quoted.hpp"

#include <cstdio>

namespace kinroll::platform {

namespace {

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::string cut_note(std::size_t shown, std::size_t total) {
  return " (first " + std::to_string(shown) + " of " + std::to_string(total) + " bytes)";
}

void append_code_point_escape(std::string& out, unsigned code_point) {
  char escape[12];
  std::snprintf(escape, sizeof escape, "\\u{%x}", code_point);
  out += escape;
}

void append_escaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          append_code_point_escape(out, byte);
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
                   is_continuation(text[i + 1])) {
          // U+0080..U+009F, the C1 controls, are C2 80..C2 9F in UTF-8.
          append_code_point_escape(out, static_cast<unsigned char>(text[++i]));
        } else {
          out += c;
        }
    }
  }
}

}  // namespace

std::string_view utf8_prefix(std::string_view text, std::size_t limit) noexcept {
  if (text.size() <= limit) return text;
  // text[limit] exists because the text is longer than limit. For 61 C3 A9 and limit 2, A9 is a
  // continuation, so end drops to 1.
  std::size_t end = limit;
  while (end > 0 && is_continuation(text[end])) --end;
  return text.substr(0, end);
}

std::string excerpt(std::string_view text, std::size_t limit) {
  const auto shown = utf8_prefix(text, limit);
  if (shown.size() == text.size()) return std::string(text);
  return std::string(shown) + "..." + cut_note(shown.size(), text.size());
}

std::string quoted(std::string_view text) {
  const auto shown = utf8_prefix(text, kShownTextLimit);
  std::string out;
  out.reserve(shown.size() + 2);
  out += '"';
  append_escaped(out, shown);
  out += '"';
  if (shown.size() != text.size()) out += cut_note(shown.size(), text.size());
  return out;
}

}  // namespace kinroll::platform
