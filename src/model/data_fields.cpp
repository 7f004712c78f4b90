/*
 * Translates between typed, named contact fields and the generic columns of a data row, driven by
 * a constant catalogue of mimetypes. On the way in, resolve turns a field map into slot and value
 * pairs, and place hands them to build_new_row or build_patch, which store integers as decimal
 * text. On the way out, row_to_fields walks the same catalogue and parses those integers again. A
 * mimetype outside the catalogue takes a second path in both directions, where the keys name the
 * columns directly. The catalogue is checked at compile time, so the run-time code can index
 * columns without repeating that check for catalogue slots.
 */
#include "model/data_fields.hpp"

#include <array>
#include <stdexcept>

#include "platform/decimal.hpp"
#include "platform/quoted.hpp"

namespace kinroll::model {

namespace {

// The number is the one in the column name, starting at 1; text_index subtracts 1 when the row
// arrays are accessed.
constexpr CatalogueField text(int n, std::string_view key) {
  return {DataSlot::data(n), key, FieldKind::Text};
}
constexpr CatalogueField int32(int n, std::string_view key) {
  return {DataSlot::data(n), key, FieldKind::Int32};
}

constexpr std::array kNameFields{
    text(1, "display_name"),   text(2, "given_name"),      text(3, "family_name"),
    text(4, "prefix"),         text(5, "middle_name"),     text(6, "suffix"),
    text(7, "phonetic_given"), text(8, "phonetic_middle"), text(9, "phonetic_family"),
};
constexpr std::array kNicknameFields{text(1, "name"), int32(2, "type"), text(3, "label")};
constexpr std::array kEmailFields{text(1, "address"), int32(2, "type"), text(3, "label"),
                                  text(4, "display_name")};
constexpr std::array kPhoneFields{text(1, "number"), int32(2, "type"), text(3, "label"),
                                  text(4, "normalized_number")};
constexpr std::array kOrganizationFields{
    text(1, "company"), int32(2, "type"),         text(3, "label"),
    text(4, "title"),   text(5, "department"),    text(6, "job_description"),
    text(7, "symbol"),  text(8, "phonetic_name"), text(9, "office_location"),
};
constexpr std::array kPostalFields{
    text(1, "formatted_address"),
    int32(2, "type"),
    text(3, "label"),
    text(4, "street"),
    text(5, "pobox"),
    text(6, "neighborhood"),
    text(7, "city"),
    text(8, "region"),
    text(9, "postcode"),
    text(10, "country"),
};
// Slots are given explicitly because they need not be consecutive: data4 is skipped here, so a
// field's position in the list must not be used as its column.
constexpr std::array kImFields{text(1, "data"), int32(2, "type"), text(3, "label"),
                               int32(5, "protocol"), text(6, "custom_protocol")};
constexpr std::array kWebsiteFields{text(1, "url"), int32(2, "type"), text(3, "label")};
constexpr std::array kEventFields{text(1, "start_date"), int32(2, "type"), text(3, "label")};
constexpr std::array kNoteFields{text(1, "note")};
// The integer lives as decimal text in data14, while the picture bytes go to data15, the blob
// column.
constexpr std::array kPhotoFields{int32(14, "photo_file_id"),
                                  CatalogueField{DataSlot::blob(), "photo", FieldKind::Bytes}};

// The entries hold spans over the arrays above, which have static storage, so a span handed out by
// fields_for_mimetype stays valid for the whole run.
constexpr std::array kCatalogue{
    MimetypeFields{kMimeName, kNameFields},
    MimetypeFields{kMimeNickname, kNicknameFields},
    MimetypeFields{kMimeEmail, kEmailFields},
    MimetypeFields{kMimePhone, kPhoneFields},
    MimetypeFields{kMimeOrganization, kOrganizationFields},
    MimetypeFields{kMimePostal, kPostalFields},
    MimetypeFields{kMimeIm, kImFields},
    MimetypeFields{kMimeWebsite, kWebsiteFields},
    MimetypeFields{kMimeEvent, kEventFields},
    MimetypeFields{kMimeNote, kNoteFields},
    MimetypeFields{kMimePhoto, kPhotoFields},
};

// What resolve and the builders rely on: Bytes keys sit in the blob slot and nowhere else,
// every other key in one of data1 .. data14.
constexpr bool catalogue_is_consistent() {
  for (const auto& entry : kCatalogue) {
    for (const auto& known : entry.fields) {
      // Both directions are covered by one comparison: a Bytes key in a text slot fails, and so
      // does a Text or Int32 key in the blob slot.
      if (known.slot.is_blob() != (known.kind == FieldKind::Bytes)) return false;
      if (!known.slot.is_blob() &&
          (known.slot.column < 1 || known.slot.column > static_cast<int>(kTextSlots))) {
        return false;
      }
    }
  }
  return true;
}
// A wrongly placed key stops the build here instead of surfacing as a logic_error during a write.
// Duplicate keys or slots within one mimetype are not looked for.
static_assert(catalogue_is_consistent());

constexpr std::string_view kBlobKey = "blob";
constexpr std::string_view kDataPrefix = "data";

// Reached only when a pair breaks the slot and kind rule that resolve enforces, hence a
// logic_error and not a ResolveError that a caller's input could cause.
[[noreturn]] void impossible_pairing(DataSlot slot, const FieldValue& value) {
  throw std::logic_error("data fields: slot data" + std::to_string(slot.column) +
                         " cannot hold a " + std::string(field_kind_name(kind_of(value))) +
                         " value");
}

// The text stored in column dataN for a resolved value.
std::string column_text(DataSlot slot, FieldValue&& value) {
  if (auto* s = std::get_if<std::string>(&value)) return std::move(*s);
  // Integers share the text columns, so 7 is stored as "7"; row_to_fields parses it back when the
  // catalogue says Int32.
  if (auto* i = std::get_if<std::int32_t>(&value)) return std::to_string(*i);
  impossible_pairing(slot, value);
}

Bytes blob_bytes(DataSlot slot, FieldValue&& value) {
  if (auto* b = std::get_if<Bytes>(&value)) return std::move(*b);
  impossible_pairing(slot, value);
}

// Calls place_text(index, text) or place_blob(bytes) for each pair, in order.
template <class PlaceText, class PlaceBlob>
void place(std::vector<std::pair<DataSlot, FieldValue>>&& pairs, PlaceText&& place_text,
           PlaceBlob&& place_blob) {
  // Pairs are applied in order, so when two name the same slot the later one overwrites the
  // earlier.
  for (auto& [slot, value] : pairs) {
    if (slot.is_blob()) {
      place_blob(blob_bytes(slot, std::move(value)));
    } else if (slot.column >= 1 && slot.column <= static_cast<int>(kTextSlots)) {
      // The range is checked before text_index is used, because column 0 would wrap to a huge
      // index and column 16 would run past the 14 text slots.
      place_text(slot.text_index(), column_text(slot, std::move(value)));
    } else {
      throw std::logic_error("data fields: no column data" + std::to_string(slot.column));
    }
  }
}

}  // namespace

std::string_view field_kind_name(FieldKind kind) noexcept {
  switch (kind) {
    case FieldKind::Text:
      return "Text";
    case FieldKind::Int32:
      return "Int32";
    case FieldKind::Bytes:
      return "Bytes";
  }
  // Not reached for the three enumerators; it gives a value cast from some other number a defined
  // result.
  return "?";
}

std::span<const MimetypeFields> catalogue() noexcept {
  return kCatalogue;
}

// A missing result and an empty span would mean different things: nothing sends resolve and
// row_to_fields to the raw key path, while a span keeps them on the catalogue path.
std::optional<std::span<const CatalogueField>> fields_for_mimetype(
    std::string_view mimetype) noexcept {
  for (const auto& entry : kCatalogue) {
    if (entry.mimetype == mimetype) return entry.fields;
  }
  return std::nullopt;
}

std::optional<DataSlot> raw_key_slot(std::string_view key) {
  if (key == kBlobKey) return DataSlot::blob();
  if (!key.starts_with(kDataPrefix)) return std::nullopt;
  const auto n = platform::parse_u64(key.substr(kDataPrefix.size()));
  // data15 is rejected although the column exists, since the blob column is reached through the
  // key "blob" alone. The range test comes before the cast, so a huge number cannot be narrowed
  // into a valid column.
  if (!n || *n < 1 || *n > kTextSlots) return std::nullopt;
  return DataSlot::data(static_cast<int>(*n));
}

// The message is built once here, so that what() can return a pointer into text_ without
// allocating; the pointer lasts as long as the exception object.
ResolveError::ResolveError(Kind kind, std::string key, FieldKind expected, FieldKind given)
    : kind_(kind), key_(std::move(key)), expected_(expected), given_(given) {
  switch (kind_) {
    case Kind::TypeMismatch:
      text_ = "type mismatch for key ";
      text_ += key_;
      text_ += ": expected ";
      text_ += field_kind_name(expected_);
      text_ += ", got ";
      text_ += field_kind_name(given_);
      break;
    case Kind::InvalidRawKey:
      text_ = "invalid raw fallback key ";
      text_ += platform::quoted(key_);
      text_ += " (must be data1..data14 or blob)";
      break;
  }
}

ResolveError ResolveError::type_mismatch(std::string key, FieldKind expected, FieldKind given) {
  return ResolveError(Kind::TypeMismatch, std::move(key), expected, given);
}

ResolveError ResolveError::invalid_raw_key(std::string key) {
  // The two kinds are placeholders, as they have no meaning for this error.
  return ResolveError(Kind::InvalidRawKey, std::move(key), FieldKind::Text, FieldKind::Text);
}

// Takes the map by value so that strings and blobs can be moved into the result. The first faulty
// key in map order is the one thrown, and nothing is returned in that case, so the builders never
// apply part of a map.
std::vector<std::pair<DataSlot, FieldValue>> resolve(std::string_view mimetype, FieldMap fields) {
  std::vector<std::pair<DataSlot, FieldValue>> pairs;
  // An empty map succeeds for every mimetype, known or not.
  if (fields.empty()) return pairs;
  pairs.reserve(fields.size());

  if (const auto known_fields = fields_for_mimetype(mimetype)) {
    for (auto& [key, value] : fields) {
      const CatalogueField* known = nullptr;
      for (const auto& candidate : *known_fields) {
        if (candidate.key == key) {
          known = &candidate;
          break;
        }
      }
      if (known == nullptr) continue;  // not a key of this mimetype: ignored
      const FieldKind given = kind_of(value);
      // No conversion is tried: the text "2" for an Int32 key is an error, even though the column
      // would hold the same characters.
      if (given != known->kind) throw ResolveError::type_mismatch(key, known->kind, given);
      pairs.emplace_back(known->slot, std::move(value));
    }
    return pairs;
  }

  // Different spellings can name one column here. With both "data01" and "data1" given, two pairs
  // for data1 result, and "data1" wins because it sorts later.
  for (auto& [key, value] : fields) {
    const auto slot = raw_key_slot(key);
    if (!slot) throw ResolveError::invalid_raw_key(key);
    const FieldKind given = kind_of(value);
    if (slot->is_blob()) {
      if (given != FieldKind::Bytes) {
        throw ResolveError::type_mismatch(key, FieldKind::Bytes, given);
      }
    } else if (given == FieldKind::Bytes) {
      // Text is reported as the expected kind, but an Int32 is accepted too and ends up as decimal
      // text.
      throw ResolveError::type_mismatch(key, FieldKind::Text, given);
    }
    pairs.emplace_back(*slot, std::move(value));
  }
  return pairs;
}

// Resolving comes first, so a ResolveError is thrown before any row exists.
NewDataRow build_new_row(std::int64_t raw_contact_id, std::string_view mimetype, FieldMap fields) {
  auto pairs = resolve(mimetype, std::move(fields));
  NewDataRow row;
  row.raw_contact_id = raw_contact_id;
  row.mimetype = mimetype;
  place(
      std::move(pairs),
      [&](std::size_t index, std::string text) { row.data[index] = std::move(text); },
      [&](Bytes bytes) { row.data15 = std::move(bytes); });
  return row;
}

DataPatch build_patch(std::string_view mimetype, FieldMap fields) {
  auto pairs = resolve(mimetype, std::move(fields));
  DataPatch patch;
  place(
      std::move(pairs),
      [&](std::size_t index, std::string text) {
        // Slots without a pair keep the default Unchanged state. No field value yields Null, so
        // clearing a column has to be done on the patch itself.
        patch.data[index] = ColumnPatch<std::string>::set(std::move(text));
      },
      [&](Bytes bytes) { patch.data15 = ColumnPatch<Bytes>::set(std::move(bytes)); });
  return patch;
}

// Reverses build_new_row for catalogue keys. A column that is set but not listed for a known
// mimetype is left out, so the result may hold less than the row.
FieldMap row_to_fields(const DataRow& row) {
  FieldMap fields;
  if (const auto known_fields = fields_for_mimetype(row.mimetype)) {
    for (const auto& known : *known_fields) {
      if (known.slot.is_blob()) {
        if (row.data15) fields.emplace(known.key, *row.data15);
        continue;
      }
      const auto& column = row.data[known.slot.text_index()];
      // NULL gives no field at all, whereas an empty string is kept as an empty Text value.
      if (!column) continue;
      switch (known.kind) {
        case FieldKind::Text:
          fields.emplace(known.key, *column);
          break;
        case FieldKind::Int32:
          if (const auto number = platform::parse_i32(*column)) fields.emplace(known.key, *number);
          break;
        case FieldKind::Bytes:
          break;  // the catalogue puts Bytes keys in the blob slot only
      }
    }
    return fields;
  }

  // Without a catalogue entry the original kind is unknown: an Int32 written as 7 under "data3"
  // comes back as the Text "7". The index is shifted by one, so data[2] is read back as "data3".
  for (std::size_t i = 0; i < kTextSlots; ++i) {
    if (!row.data[i]) continue;
    std::string key(kDataPrefix);
    key += std::to_string(i + 1);
    fields.emplace(std::move(key), *row.data[i]);
  }
  if (row.data15) fields.emplace(kBlobKey, *row.data15);
  return fields;
}

}  // namespace kinroll::model
