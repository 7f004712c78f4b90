#include "platform/utf8.hpp"

#include <cstdint>

namespace kinroll::platform {

namespace {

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
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = (lead & 0xe0) == 0xc0   ? 2
                               : (lead & 0xf0) == 0xe0 ? 3
                               : (lead & 0xf8) == 0xf0 ? 4
                                                       : 0;
    if (length == 0 || text.size() - i < length) return false;
    constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    std::uint32_t code = lead & (0x7fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3fu);
    }
    if (code < kSmallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::string_view trim_unicode_space(std::string_view text) noexcept {
  while (const auto n = white_space_at<true>(text)) text.remove_prefix(n);
  while (const auto n = white_space_at<false>(text)) text.remove_suffix(n);
  return text;
}

}  // namespace kinroll::platform
