#pragma once
// Header values the server reads. Only visible ASCII, space and tab count as text; a value with
// any other byte (a control character, obs-text above 0x7e) is treated as if it were not sent.

#include <optional>
#include <string_view>

#include "carddav/http_types.hpp"

namespace kinroll::carddav {

constexpr bool is_header_text(std::string_view value) noexcept {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return false;
  }
  return true;
}

// Space and tab, the only white space a header text can hold, removed from both ends.
constexpr std::string_view trim_header_space(std::string_view value) noexcept {
  const auto first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

// The value of the first `field` header when it is header text; nothing when the header is
// missing or its first occurrence is not text (later occurrences are never looked at).
inline std::optional<std::string_view> first_header_text(const Request& request,
                                                         http::field field) {
  const auto found = request.find(field);
  if (found == request.end()) return std::nullopt;
  const std::string_view value = found->value();
  if (!is_header_text(value)) return std::nullopt;
  return value;
}

}  // namespace kinroll::carddav
