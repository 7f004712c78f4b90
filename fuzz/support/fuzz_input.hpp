#pragma once
// Fuzz inputs read as text: records separated by 0x1E, the fields of a record by 0x1F. Seeds
// stay readable, and dictionary words land as whole fields.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "model/data_fields.hpp"

namespace kinroll::fuzz {

inline constexpr char kRecordSeparator = '\x1e';
inline constexpr char kFieldSeparator = '\x1f';

std::string_view input_text(const std::uint8_t* data, std::size_t size) noexcept;

// The pieces of `text` between separators; the last of at most `max_pieces` holds the rest.
std::vector<std::string_view> split(std::string_view text, char separator, std::size_t max_pieces);

// A decimal with an optional "-", read leniently: reading stops at the first non-digit and
// wraps on overflow, so every field gives a number and the extremes are easy to reach.
std::int64_t lenient_number(std::string_view text) noexcept;

// A mimetype field: one byte picks a catalogue mimetype, anything longer is the mimetype.
std::string_view mimetype_field(std::string_view field) noexcept;

// A field value: "s" + text, "i" + a lenient decimal (Int32, wrapping), "b" + bytes; any other
// field is Text as a whole.
model::FieldValue field_value(std::string_view field);

}  // namespace kinroll::fuzz
