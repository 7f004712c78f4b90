#pragma once
// The data field model: the catalogue of known mimetypes, and the mapping between named fields
// and the generic columns data1 .. data14 (text) and data15 (bytes) of a data row.
// Pure: no database, no I/O, no shared state.

#include <compare>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "model/data_row.hpp"

namespace kinroll::model {

// The kind of a named key or of a value.
// GCC's -Wshadow counts the scoped enumerator Bytes as shadowing the type model::Bytes, although
// it can only be named as FieldKind::Bytes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
enum class FieldKind { Text, Int32, Bytes };
#pragma GCC diagnostic pop

// "Text", "Int32" or "Bytes", as error messages print the kind.
std::string_view field_kind_name(FieldKind kind) noexcept;

// A typed value of one named key; the index order follows FieldKind.
using FieldValue = std::variant<std::string, std::int32_t, Bytes>;

inline FieldKind kind_of(const FieldValue& value) noexcept {
  static_assert(std::variant_size_v<FieldValue> == 3);
  static_assert(std::is_same_v<std::variant_alternative_t<0, FieldValue>, std::string>);
  static_assert(std::is_same_v<std::variant_alternative_t<1, FieldValue>, std::int32_t>);
  static_assert(std::is_same_v<std::variant_alternative_t<2, FieldValue>, Bytes>);
  return static_cast<FieldKind>(value.index());
}

// Named fields, ordered by key so that iteration (and the faulty key reported) is deterministic.
using FieldMap = std::map<std::string, FieldValue>;

// One generic column of a data row: data1 .. data14 (TEXT), or the blob column data15.
struct DataSlot {
  static constexpr int kBlobColumn = 15;

  int column = 1;  // 1 .. 14 for dataN, kBlobColumn for data15

  static constexpr DataSlot data(int n) noexcept { return DataSlot{n}; }
  static constexpr DataSlot blob() noexcept { return DataSlot{kBlobColumn}; }
  constexpr bool is_blob() const noexcept { return column == kBlobColumn; }
  // Index into the data1 .. data14 arrays of the row records; only for text slots.
  constexpr std::size_t text_index() const noexcept { return static_cast<std::size_t>(column - 1); }

  friend constexpr auto operator<=>(const DataSlot&, const DataSlot&) = default;
};

// One catalogue entry.
struct CatalogueField {
  DataSlot slot;
  std::string_view key;
  FieldKind kind;

  friend constexpr bool operator==(const CatalogueField&, const CatalogueField&) = default;
};

// The eleven known mimetypes.
inline constexpr std::string_view kMimeName = "vnd.android.cursor.item/name";
inline constexpr std::string_view kMimeNickname = "vnd.android.cursor.item/nickname";
inline constexpr std::string_view kMimeEmail = "vnd.android.cursor.item/email_v2";
inline constexpr std::string_view kMimePhone = "vnd.android.cursor.item/phone_v2";
inline constexpr std::string_view kMimeOrganization = "vnd.android.cursor.item/organization";
inline constexpr std::string_view kMimePostal = "vnd.android.cursor.item/postal-address_v2";
inline constexpr std::string_view kMimeIm = "vnd.android.cursor.item/im";
inline constexpr std::string_view kMimeWebsite = "vnd.android.cursor.item/website";
inline constexpr std::string_view kMimeEvent = "vnd.android.cursor.item/contact_event";
inline constexpr std::string_view kMimeNote = "vnd.android.cursor.item/note";
inline constexpr std::string_view kMimePhoto = "vnd.android.cursor.item/photo";

// Our own mimetype, outside the catalogue: one vCard property that no catalogue mimetype has a
// place for, kept so that the vCard writer gives it back (clients see its columns as the raw
// keys): data1 the group (absent when none), data2 the property name (upper case), data3 the
// parameters as written back (";NAME=value;NAME=value", absent when none), data4 the value,
// unfolded and still escaped.
inline constexpr std::string_view kMimeVcardProperty = "vnd.quorvel.cursor.item/vcard_property";

// One mimetype of the catalogue with its keys in catalogue order.
struct MimetypeFields {
  std::string_view mimetype;
  std::span<const CatalogueField> fields;
};

// The whole catalogue, in catalogue order.
std::span<const MimetypeFields> catalogue() noexcept;

// The keys of a known mimetype (exact, case-sensitive match), or nothing.
std::optional<std::span<const CatalogueField>> fields_for_mimetype(
    std::string_view mimetype) noexcept;

// The slot a raw key names, for mimetypes outside the catalogue: "blob", or "data" followed by
// an unsigned decimal from 1 to 14 (one optional "+", leading zeros allowed: "data01" and
// "data+1" both name data1). Nothing for any other key.
std::optional<DataSlot> raw_key_slot(std::string_view key);

// The error of the write conversions.
class ResolveError : public std::exception {
 public:
  enum class Kind { TypeMismatch, InvalidRawKey };

  static ResolveError type_mismatch(std::string key, FieldKind expected, FieldKind given);
  static ResolveError invalid_raw_key(std::string key);

  Kind kind() const noexcept { return kind_; }
  const std::string& key() const noexcept { return key_; }
  // Meaningful for TypeMismatch only.
  FieldKind expected() const noexcept { return expected_; }
  FieldKind given() const noexcept { return given_; }
  // "type mismatch for key K: expected E, got G", or
  // "invalid raw fallback key \"K\" (must be data1..data14 or blob)".
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  ResolveError(Kind kind, std::string key, FieldKind expected, FieldKind given);

  Kind kind_;
  std::string key_;
  FieldKind expected_;
  FieldKind given_;
  std::string text_;
};

// Named fields to the (slot, value) pairs to write, in the map's order. Keys that a known
// mimetype does not list are dropped; mimetypes outside the catalogue take the raw keys
// "data1" .. "data14" and "blob". Throws ResolveError.
std::vector<std::pair<DataSlot, FieldValue>> resolve(std::string_view mimetype, FieldMap fields);

// A complete new row from named fields (all other slots NULL, both flags false).
// Throws ResolveError.
NewDataRow build_new_row(std::int64_t raw_contact_id, std::string_view mimetype, FieldMap fields);

// A patch replacing the slots of the named fields; everything else unchanged, flags absent.
// Throws ResolveError.
DataPatch build_patch(std::string_view mimetype, FieldMap fields);

// The named fields of a stored row. Never fails: an Int32 key whose text does not parse is left
// out; a mimetype outside the catalogue reads back as "data1" .. "data14" (Text) and "blob".
FieldMap row_to_fields(const DataRow& row);

}  // namespace kinroll::model
