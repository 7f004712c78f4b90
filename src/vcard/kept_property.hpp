#pragma once
// Properties the field catalogue has no place for (CATEGORIES, X-ABRELATEDNAMES, the card's own
// UID, a second FN, ...), kept as rows of our own mimetype, model::kMimeVcardProperty, so that
// the vCard writer gives them back as they came.

#include <optional>
#include <string_view>

#include "model/data_row.hpp"
#include "vcard/card_reader.hpp"
#include "vcard/content_line.hpp"

namespace kinroll::vcard {

// The columns of a kept row, by the raw keys clients use for them.
inline constexpr std::string_view kKeptGroup = "data1";   // absent when none
inline constexpr std::string_view kKeptName = "data2";    // upper case
inline constexpr std::string_view kKeptParams = "data3";  // ";NAME=value...", absent when none
inline constexpr std::string_view kKeptValue = "data4";   // unfolded, still escaped

// The row that keeps `line`, or nothing when it truly cannot be kept: a value in a character set
// that cannot be converted, Base64 that does not decode, or a value ending in "=" on a line whose
// name or parameters say QUOTED-PRINTABLE (any reader would join the next line to it). Values
// in QUOTED-PRINTABLE or another character set than UTF-8 are kept decoded, in UTF-8, without
// their ENCODING and CHARSET; Base64 is kept as ENCODING=b. Every text is valid UTF-8 without
// NUL; a line break in a value is kept as the escape \n.
std::optional<ImportedRow> kept_row(const ContentLine& line);

// The line the writer makes of `line`'s kept row, as the reader reads it, when that is not `line`
// itself (the row holds it decoded or cleaned); nothing when it is. Read again, a card holds the
// line as written: what `line` is taken as must be what that line is taken as.
std::optional<ContentLine> rewritten_line(const ContentLine& line, const ImportedRow& row);

// Whether a property name is UID, in any case.
bool is_uid_name(std::string_view name) noexcept;

// Whether a row is a kept UID: the card's own, served in place of the one the writer makes.
bool is_uid_row(const ImportedRow& row);
bool is_uid_row(const model::DataRow& row);

}  // namespace kinroll::vcard
