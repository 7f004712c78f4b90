#pragma once
// Strict decimal parsing: an optional sign, then one or more ASCII digits, nothing else.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kinroll::platform {

// Signed; accepts one leading "+" or "-".
std::optional<std::int64_t> parse_i64(std::string_view text);
std::optional<std::int32_t> parse_i32(std::string_view text);

// Unsigned; accepts one leading "+", no "-". Leading zeros are fine.
std::optional<std::uint64_t> parse_u64(std::string_view text);

}  // namespace kinroll::platform
