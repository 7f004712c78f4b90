/*
 * Checks a quoted text against its original by working out independently what should be shown. It
 * tests the outer quotes and control bytes first, then the length and place of the cut, the
 * trailing note, and last the body, which unescape turns back into bytes for comparison. A failed
 * require aborts, so later steps build on earlier ones: the body is sliced out only after the
 * closing quote and note are known to be there.
 */
#include "quoted_check.hpp"

#include <charconv>
#include <string>

#include "platform/quoted.hpp"
#include "platform/utf8.hpp"
#include "promise.hpp"

namespace kinroll::fuzz {

namespace {

KINROLL_FUZZ_HARNESS bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Reads the escapes back; `quoted_body` is what lies between the quotes.
KINROLL_FUZZ_HARNESS std::string unescape(std::string_view quoted_body) {
  std::string out;
  for (std::size_t i = 0; i < quoted_body.size(); ++i) {
    const char c = quoted_body[i];
    if (c != '\\') {
      require(c != '"', "quoted: a double quote inside is escaped");
      out += c;
      continue;
    }
    require(i + 1 < quoted_body.size(), "quoted: no lone backslash at the end");
    const char kind = quoted_body[++i];
    switch (kind) {
      case '"':
      case '\\':
        out += kind;
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '0':
        out += '\0';
        break;
      case 'u': {
        const auto close = quoted_body.find('}', i);
        // When the text ends right after the u, i + 1 equals the size, so substr gives an empty
        // piece and the check fails instead of throwing.
        require(quoted_body.substr(i + 1, 1) == "{" && close != std::string_view::npos,
                "quoted: \\u is followed by {hex}");
        unsigned code = 0;
        const char* first = quoted_body.data() + i + 2;
        const char* last = quoted_body.data() + close;
        const auto [end, error] = std::from_chars(first, last, code, 16);
        // from_chars stops at the first character that is no hex digit, so end must reach the
        // brace; empty braces give an error.
        require(error == std::errc() && end == last, "quoted: \\u{} holds hex digits");
        require(code < 0x20 || (code >= 0x7F && code <= 0x9F), "quoted: \\u{} names a control");
        if (code < 0x80) {
          out += static_cast<char>(code);
        } else {
          // U+0080 to U+009F encode as C2 followed by a byte equal to the code: 0x85 becomes C2
          // 85.
          out += '\xC2';
          out += static_cast<char>(code);
        }
        // The loop's own increment then steps past the closing brace.
        i = close;
        break;
      }
      default:
        require(false, "quoted: only known escapes");
    }
  }
  return out;
}

}  // namespace

KINROLL_FUZZ_HARNESS void check_quoted(std::string_view original, std::string_view shown) {
  require(shown.size() >= 2 && shown.front() == '"', "quoted: starts with a double quote");
  for (const char c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    require(byte >= 0x20 && byte != 0x7F, "quoted: no control character in the text");
  }
  if (platform::valid_utf8(original)) {
    // In valid UTF-8 a C1 control is C2 followed by 80 to 9F, so C2 85 fails while C2 A0 passes.
    // Malformed originals are left out, as their stray bytes may pair up this way.
    for (std::size_t i = 0; i + 1 < shown.size(); ++i) {
      const auto next = static_cast<unsigned char>(shown[i + 1]);
      require(shown[i] != '\xC2' || next > 0x9F, "quoted: no C1 control in the text");
    }
  }

  const std::string_view kept = platform::utf8_prefix(original, platform::kShownTextLimit);
  require(kept.size() <= platform::kShownTextLimit, "quoted: at most the limit is shown");
  // A four-byte character with only three bytes of room is dropped whole, leaving the limit minus
  // 3; that is the largest loss.
  require(kept.size() == original.size() || kept.size() + 3 >= platform::kShownTextLimit ||
              !platform::valid_utf8(original),
          "quoted: a cut text loses at most one character's start");
  require(kept.size() == original.size() || kept.empty() ||
              !is_continuation(original[kept.size()]) || !platform::valid_utf8(original),
          "quoted: the cut lies on a character boundary");

  std::string note;
  if (kept.size() != original.size()) {
    note = " (first " + std::to_string(kept.size()) + " of " + std::to_string(original.size()) +
           " bytes)";
  }
  require(shown.ends_with("\"" + note), "quoted: the note follows the closing quote when cut");
  const std::string_view body = shown.substr(1, shown.size() - 2 - note.size());
  require(unescape(body) == kept, "quoted: the escapes read back to the shown text");
  require(!platform::valid_utf8(original) || platform::valid_utf8(shown),
          "quoted: valid UTF-8 stays valid");
}

}  // namespace kinroll::fuzz
