/*
 * Undoes the written form of a value in a fixed order: transfer encoding, character set, backslash
 * escapes, then a cleaning pass for line breaks, NUL and UTF-8. decode_part does the first two
 * steps for all text; text_parts adds splitting and unescaping, and raw_text_value goes straight
 * to cleaning. Binary values take a separate path through binary_value to decode_base64. A failed
 * character set conversion throws ValueError, while malformed escapes stay as written and
 * malformed Base64 gives nothing.
 */
#include "vcard/value_decoding.hpp"

#include <algorithm>

#include "platform/crypto.hpp"
#include "platform/utf8.hpp"
#include "vcard/charset.hpp"

namespace kinroll::vcard {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool quoted_printable(const ContentLine& line) {
  const auto encoding = line.param("ENCODING");
  return encoding && iequals(*encoding, "QUOTED-PRINTABLE");
}

// One written part to text: encoding and character set undone.
std::string decode_part(const ContentLine& line, std::string_view part) {
  std::string bytes = quoted_printable(line) ? decode_quoted_printable(part) : std::string(part);
  // Runs after the quoted-printable step because the character set describes the decoded bytes:
  // "=E9" must be the byte E9 before ISO-8859-1 can make it "é". Without a CHARSET the bytes pass
  // unchanged, and clean_text mends ill-formed UTF-8.
  if (const auto charset = line.param("CHARSET"); charset && !is_utf8_charset(*charset)) {
    auto converted = to_utf8(bytes, *charset);
    if (!converted) {
      throw ValueError("unknown character set " + std::string(*charset));
    }
    bytes = std::move(*converted);
  }
  return bytes;
}

}  // namespace

std::string decode_quoted_printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '=') {
      out.push_back(c);
      continue;
    }
    if (i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      // "=C3" gives 12 * 16 + 3 = 195, the byte C3.
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else if (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n')) {
      ++i;  // soft line break
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<model::Bytes> decode_base64(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (is_space(c)) continue;
    // libsodium's decoder takes some bytes above 0x7F for "/".
    if (!is_base64_char(c)) return std::nullopt;
    compact.push_back(c);
  }
  while (compact.ends_with('=')) compact.pop_back();
  // One character left over carries 6 bits, too few for a byte, so the text is malformed. Two or
  // three left over are padded instead: "QUI" becomes "QUI=".
  if (compact.size() % 4 == 1) return std::nullopt;
  while (compact.size() % 4 != 0) compact.push_back('=');
  return platform::decode_public_base64(compact);
}

std::vector<std::string_view> split_unescaped(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;  // the escaped character never separates
    } else if (text[i] == separator) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // Added even when empty, so there is at least one part: empty text gives one empty part, and
  // "a;" gives "a" and "".
  parts.push_back(text.substr(start));
  return parts;
}

std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char next = text[i + 1];
    switch (next) {
      case 'n':
      case 'N':
        out.push_back('\n');
        ++i;
        break;
      case '\\':
      case ',':
      case ';':
      case ':':
        out.push_back(next);
        ++i;
        break;
      default:
        // Only the backslash is consumed; the next turn handles the character after it, so "\x"
        // stays "\x".
        out.push_back('\\');
        break;
    }
  }
  return out;
}

std::string clean_text(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') continue;
    // Both CR LF and a lone CR become one LF.
    if (c == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    out.push_back(c);
  }
  if (!platform::valid_utf8(out)) out = platform::lossy_utf8(out);
  return out;
}

std::vector<std::string> text_parts(const ContentLine& line, std::optional<char> separator) {
  std::vector<std::string> out;
  if (!separator) {
    out.push_back(clean_text(unescape(decode_part(line, line.value))));
    return out;
  }
  if (quoted_printable(line)) {
    // Separators are written as plain characters between the encoded parts.
    for (std::string_view part : split_unescaped(line.value, *separator)) {
      // An encoded "=3B" thus becomes a ";" within its part and splits nothing.
      out.push_back(clean_text(unescape(decode_part(line, part))));
    }
    return out;
  }
  // Converted before splitting, because in a character set such as Shift_JIS the second byte of a
  // character can equal a backslash. The parts are views into `whole`, which must stay alive
  // through the loop.
  const std::string whole = decode_part(line, line.value);
  for (std::string_view part : split_unescaped(whole, *separator)) {
    out.push_back(clean_text(unescape(part)));
  }
  return out;
}

std::string text_value(const ContentLine& line) {
  // Without a separator text_parts returns exactly one part, so front() is valid.
  return std::move(text_parts(line, std::nullopt).front());
}

std::string raw_text_value(const ContentLine& line) {
  return clean_text(decode_part(line, line.value));
}

std::optional<model::Bytes> binary_value(const ContentLine& line) {
  const std::string_view value = line.value;
  const auto encoding = line.param("ENCODING");
  if (encoding && (iequals(*encoding, "B") || iequals(*encoding, "BASE64"))) {
    return decode_base64(value);
  }
  if (value.size() >= 5 && iequals(value.substr(0, 5), "data:")) {
    const std::size_t comma = value.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string header = upper(value.substr(5, comma - 5));
    // For "data:image/png;base64,..." the header is "IMAGE/PNG;BASE64". A data URI without that
    // ending gives nothing.
    if (!header.ends_with(";BASE64")) return std::nullopt;
    return decode_base64(value.substr(comma + 1));
  }
  return std::nullopt;
}

}  // namespace kinroll::vcard
