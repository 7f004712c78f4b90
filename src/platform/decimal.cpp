/*
 * Parses decimal text by splitting off the sign, reading the digits as an unsigned 64-bit
 * magnitude and checking that against the target type's range. A failure at any step gives
 * nullopt, not a partial or clamped value.
 */
#include "platform/decimal.hpp"

#include <charconv>
#include <limits>

namespace kinroll::platform {

namespace {

template <class Int>
std::optional<Int> parse_digits(std::string_view digits, bool negative) {
  if (digits.empty()) return std::nullopt;
  // The sign is already gone here, so a second one, as in "+-5", is rejected.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  if constexpr (std::is_signed_v<Int>) {
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
    if (negative) {
      // The negative side reaches one further: for 32 bits 2147483648 passes with a minus and
      // fails without.
      if (magnitude > max + 1) return std::nullopt;
      // Subtracting 1 first keeps the minimum representable: 2^63 becomes 2^63-1, is negated, then
      // lowered by 1. For "-0" the magnitude wraps to all ones, casts to -1, and the result is 0.
      return static_cast<Int>(-static_cast<std::int64_t>(magnitude - 1) - 1);
    }
    if (magnitude > max) return std::nullopt;
    return static_cast<Int>(magnitude);
  } else {
    if (negative) return std::nullopt;
    return static_cast<Int>(magnitude);
  }
}

template <class Int>
std::optional<Int> parse_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  return parse_digits<Int>(text, negative);
}

}  // namespace

std::optional<std::int64_t> parse_i64(std::string_view text) {
  return parse_signed<std::int64_t>(text);
}

std::optional<std::int32_t> parse_i32(std::string_view text) {
  return parse_signed<std::int32_t>(text);
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // A "-" stays in the text and fails the digit check, so even "-0" is refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return parse_digits<std::uint64_t>(text, false);
}

}  // namespace kinroll::platform
