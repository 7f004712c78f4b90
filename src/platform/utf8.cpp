#include "platform/utf8.hpp"

#include <cstddef>

namespace kinroll::platform {

namespace {

// The first sequence of `text` (not empty): a whole well-formed character, or else its
// maximal ill-formed subpart (at least one byte). The second byte's range excludes overlong
// forms, surrogates and values above U+10FFFF.
struct Sequence {
  std::size_t length;
  bool valid;
};

Sequence next_sequence(std::string_view text) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, true};
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return {1, false};
  }
  std::size_t k = 1;
  while (k < length && k < text.size() && byte(k) >= low && byte(k) <= high) {
    low = 0x80;
    high = 0xbf;
    ++k;
  }
  return {k, k == length};
}

// One whole UTF-8 character that is Unicode white space.
bool is_white_space(std::string_view c) noexcept {
  switch (c.size()) {
    case 1:
      return c[0] == ' ' || (c[0] >= '\t' && c[0] <= '\r');
    case 2:
      return c == "\xc2\x85" || c == "\xc2\xa0";
    case 3: {
      if (c == "\xe1\x9a\x80" || c == "\xe2\x81\x9f" || c == "\xe3\x80\x80") return true;
      if (c[0] != '\xe2' || c[1] != '\x80') return false;
      const auto last = static_cast<unsigned char>(c[2]);
      return last <= 0x8a || last == 0xa8 || last == 0xa9 || last == 0xaf;
    }
    default:
      return false;
  }
}

// The length of the white-space character at the front (or back) of `text`, or 0. In valid
// UTF-8 a white-space encoding found at either end is always a whole character.
template <bool kFront>
std::size_t white_space_at(std::string_view text) noexcept {
  for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    if (is_white_space(kFront ? text.substr(0, n) : text.substr(text.size() - n))) return n;
  }
  return 0;
}

}  // namespace

bool valid_utf8(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    const auto [length, valid] = next_sequence(text.substr(i));
    if (!valid) return false;
    i += length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  constexpr std::string_view kReplacement = "\xef\xbf\xbd";  // U+FFFD
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto [length, valid] = next_sequence(bytes.substr(i));
    text.append(valid ? bytes.substr(i, length) : kReplacement);
    i += length;
  }
  return text;
}

std::string_view trim_unicode_space(std::string_view text) noexcept {
  while (const auto n = white_space_at<true>(text)) text.remove_prefix(n);
  while (const auto n = white_space_at<false>(text)) text.remove_suffix(n);
  return text;
}

}  // namespace kinroll::platform
