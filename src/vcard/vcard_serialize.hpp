#pragma once
// The vCard 3.0 writer: one raw contact and its data rows to the exact, byte-stable
// text the CardDAV server hands out, CR LF line ends, folded at 75 bytes. Pure; never fails.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/raw_contacts.hpp"
#include "model/data_row.hpp"

namespace kinroll::vcard {

// One data row as the writer reads it: views of its columns, empty for NULL (the writer treats
// NULL and empty alike).
struct RowView {
  std::int64_t id = 0;
  std::string_view mimetype;
  std::array<std::string_view, 10> data;  // data1 .. data10
  std::span<const std::uint8_t> data15;
  bool is_primary = false;
  bool is_super_primary = false;
};

RowView view_of(const model::DataRow& row);

// The folded vCard of one raw contact. `uid` is its carddav_uid; `rows` are its data rows of
// every mimetype in any order (unknown mimetypes are ignored; kept properties are written after
// the catalogue's, and a kept UID in place of `uid`). Reads display_name and updated_at of the
// raw contact. CR and LF in values that are written unescaped (event dates,
// TYPE labels, the IM service name) are dropped, so that a value never ends its line or adds
// one. Callable on any thread.
std::string serialize_vcard(std::string_view uid, const db::RawContact& raw_contact,
                            std::span<const RowView> rows);
std::string serialize_vcard(std::string_view uid, const db::RawContact& raw_contact,
                            std::span<const model::DataRow> rows);

// vCard text escaping: "\" -> "\\", ";" -> "\;", "," -> "\,", LF -> "\n", CR dropped.
std::string esc(std::string_view text);

// Parameter quoting of a free-text label: when it holds ",", ":" or ";", the text without its
// double quotes, enclosed in double quotes; otherwise the text unchanged.
std::string quote(std::string_view text);

// A column as a signed 32-bit decimal: optional "+" or "-", one or more digits, nothing else,
// within range. NULL and anything else give nothing.
std::optional<std::int32_t> int_of(const std::optional<std::string>& column);

// Line folding: splits at every CR LF, drops empty pieces, writes each piece followed by CR LF;
// a piece over 75 bytes becomes a first line of at most 75 bytes and continuation lines of one
// space plus at most 74 bytes, never cutting inside a UTF-8 character. (Only in malformed UTF-8,
// when no character start lies within 3 bytes before the cut, is the cut made at the limit.)
std::string fold_lines(std::string_view unfolded);

// The REV value: updated_at (milliseconds, floored to seconds) as UTC "%Y%m%dT%H%M%SZ".
// Representable are the years 0000 to 9999 (the fixed 16-character form); any other time
// gives "19700101T000000Z".
std::string rev_timestamp(std::int64_t updated_at_ms);

}  // namespace kinroll::vcard
