#pragma once
// The mimetypes a card carries, in the order the writer writes their properties. The reader
// gives its rows in the same order, so that a card read back compares equal to its rows.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kinroll::vcard {

enum class Kind : std::uint8_t {
  Name,
  Nickname,
  Organization,
  Email,
  Phone,
  Address,
  Im,
  Website,
  Event,
  Note,
  Photo,
  Kept,  // properties the catalogue has no place for, after all of its own
};

// The kind of a known mimetype (exact match), or nothing for any other.
std::optional<Kind> kind_of(std::string_view mimetype) noexcept;

std::string_view mimetype_of(Kind kind) noexcept;

}  // namespace kinroll::vcard
