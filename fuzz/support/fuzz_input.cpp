/*
 * Turns raw fuzz bytes into text, pieces, numbers, mimetypes and field values, giving malformed
 * input a meaning instead of rejecting it.
 */
#include "fuzz_input.hpp"

#include "promise.hpp"

namespace kinroll::fuzz {

// Copies nothing, so the view is valid only as long as the buffer.
std::string_view input_text(const std::uint8_t* data, std::size_t size) noexcept {
  return {reinterpret_cast<const char*>(data), size};
}

// The last piece keeps any further separators: "a,b,c" with at most 2 pieces gives "a" and "b,c".
// A limit of 0 still yields one piece.
KINROLL_FUZZ_HARNESS std::vector<std::string_view> split(std::string_view text, char separator,
                                                         std::size_t max_pieces) {
  std::vector<std::string_view> pieces;
  while (pieces.size() + 1 < max_pieces) {
    const auto end = text.find(separator);
    if (end == std::string_view::npos) break;
    pieces.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  pieces.push_back(text);
  return pieces;
}

// Stops at the first non-digit: "-12x" is -12, "x" is 0. Unsigned arithmetic makes overflow wrap.
KINROLL_FUZZ_HARNESS std::int64_t lenient_number(std::string_view text) noexcept {
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
}

// A single byte picks an entry modulo the catalogue's size, which must not be zero.
KINROLL_FUZZ_HARNESS std::string_view mimetype_field(std::string_view field) noexcept {
  if (field.size() != 1) return field;
  const auto known = model::catalogue();
  return known[static_cast<unsigned char>(field.front()) % known.size()].mimetype;
}

KINROLL_FUZZ_HARNESS model::FieldValue field_value(std::string_view field) {
  const std::string_view rest = field.empty() ? field : field.substr(1);
  switch (field.empty() ? '\0' : field.front()) {
    case 's':
      return std::string(rest);
    case 'i':
      // Keeps the low 32 bits: "i4294967295" becomes -1.
      return static_cast<std::int32_t>(lenient_number(rest));
    case 'b':
      return model::Bytes(rest.begin(), rest.end());
    // Without a known tag the first character stays in the text.
    default:
      return std::string(field);
  }
}

}  // namespace kinroll::fuzz
