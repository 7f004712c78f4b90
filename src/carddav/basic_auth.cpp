#include "carddav/basic_auth.hpp"

#include <cstdint>

#include "carddav/header_text.hpp"
#include "platform/crypto.hpp"

namespace kinroll::carddav {

namespace {

constexpr std::string_view kScheme = "Basic ";
constexpr std::string_view kUser = "quorvel";

// Well-formed UTF-8: no stray continuation bytes, no truncated sequences, no overlong forms,
// no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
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
    if (code < kSmallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
      return false;
    i += length;
  }
  return true;
}

}  // namespace

bool check_basic_auth(const Request& request, std::string_view token) {
  const auto value = first_header_text(request, http::field::authorization);
  if (!value || !value->starts_with(kScheme)) return false;

  const auto credentials =
      platform::base64_decode(trim_header_space(value->substr(kScheme.size())));
  if (!credentials || !is_valid_utf8(*credentials)) return false;

  const std::string_view text = *credentials;
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || text.substr(0, colon) != kUser) return false;

  // The length is no secret; the bytes are compared without an early exit.
  const auto password = text.substr(colon + 1);
  return password.size() == token.size() && platform::constant_time_equal(password, token);
}

}  // namespace kinroll::carddav
