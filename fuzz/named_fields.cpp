// The field model's conversions from named fields, as AddData, UpdateData and the batch's data
// operations use them, for catalogue mimetypes and others. The input is a mimetype and a list
// of (key, value) entries. Writing: resolve, build_new_row and build_patch agree with each
// other, fail exactly when a key or a kind is wrong, and a built row reads back through
// row_to_fields to the fields that were written. Reading: a stored row whose columns hold any
// text (the entries written verbatim into their columns) reads back to fields that can be
// written again unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_input.hpp"
#include "model/data_fields.hpp"
#include "promise.hpp"

namespace {

using namespace kinroll;
using fuzz::require;
using model::DataRow;
using model::DataSlot;
using model::FieldKind;
using model::FieldMap;
using model::FieldValue;

constexpr std::size_t kMaxEntries = 64;

// Entries stay in input order and may repeat a key. In both checks the later entry for the same
// key replaces the earlier one.
struct Entry {
  std::string key;
  FieldValue value;
};

// The catalogue entry of `key` for a known mimetype.
KINROLL_FUZZ_HARNESS const model::CatalogueField* known_field(
    const std::optional<std::span<const model::CatalogueField>>& known_fields,
    std::string_view key) {
  // Null means either an unknown mimetype or a key the catalogue lacks; callers that need the
  // difference look at known_fields themselves.
  if (!known_fields) return nullptr;
  for (const auto& known : *known_fields) {
    if (known.key == key) return &known;
  }
  return nullptr;
}

// The slot a key writes: its catalogue entry for a known mimetype, its raw key otherwise.
KINROLL_FUZZ_HARNESS std::optional<DataSlot> written_slot(
    const std::optional<std::span<const model::CatalogueField>>& known_fields,
    std::string_view key) {
  // A known mimetype never falls back to raw keys. There an empty result means the key is ignored,
  // while for an unknown mimetype it means the key is wrong.
  if (known_fields) {
    const auto* known = known_field(known_fields, key);
    return known ? std::optional(known->slot) : std::nullopt;
  }
  return model::raw_key_slot(key);
}

// The kind a key must have: its catalogue kind, Bytes for "blob", Text or Int32 for dataN.
KINROLL_FUZZ_HARNESS bool kind_fits(
    const std::optional<std::span<const model::CatalogueField>>& known_fields, std::string_view key,
    FieldKind given) {
  if (const auto* known = known_field(known_fields, key)) return known->kind == given;
  const auto slot = written_slot(known_fields, key);
  // For raw keys only bytes against text matters: an Int32 for "data3" fits because it is stored
  // as decimal text, but a string for "blob" does not. A key without a slot never fits, so
  // check_write sets ignored keys aside first.
  return slot && slot->is_blob() == (given == FieldKind::Bytes);
}

// The text or bytes a value is stored as.
KINROLL_FUZZ_HARNESS std::string stored_text(const FieldValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<std::int32_t>(&value)) return std::to_string(*number);
  // Bytes is the only kind left here; std::get would throw on anything else. The bytes are copied
  // one for one, zero bytes included.
  const auto& bytes = std::get<model::Bytes>(value);
  return std::string(bytes.begin(), bytes.end());
}

// A signed 32-bit decimal: optional sign, digits only, within range.
KINROLL_FUZZ_HARNESS std::optional<std::int32_t> decimal_i32(std::string_view text) {
  const bool negative = text.starts_with('-');
  // Only one sign is removed, so "+-5" still fails the digit test below.
  if (text.starts_with('+') || negative) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  // Ten digits are enough for any 32-bit value and keep the 64-bit sum from overflowing. Leading
  // zeros are already gone, so "000000000007" still reads as 7.
  if (text.size() > 10) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) value = value * 10 + (c - '0');
  // The sign is applied before the range test because the negative side reaches one further:
  // "-2147483648" passes and "2147483648" does not.
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// Stands in for storing and loading the row. Only the owner, the mimetype and the columns are
// carried over, not the primary flags.
KINROLL_FUZZ_HARNESS DataRow stored_row(const model::NewDataRow& fresh) {
  DataRow row;
  row.raw_contact_id = fresh.raw_contact_id;
  row.mimetype = fresh.mimetype;
  row.data = fresh.data;
  row.data15 = fresh.data15;
  return row;
}

// The fields a row must read back as, derived from its columns.
KINROLL_FUZZ_HARNESS FieldMap expected_fields(const DataRow& row) {
  FieldMap fields;
  if (const auto known_fields = model::fields_for_mimetype(row.mimetype)) {
    for (const auto& known : *known_fields) {
      if (known.slot.is_blob()) {
        if (row.data15) fields.emplace(known.key, *row.data15);
        continue;
      }
      // An unset column gives no field, whereas one holding empty text still gives a Text field.
      const auto& column = row.data[known.slot.text_index()];
      if (!column) continue;
      if (known.kind == FieldKind::Text) {
        fields.emplace(known.key, *column);
      } else if (const auto number = decimal_i32(*column)) {
        fields.emplace(known.key, *number);
      }
    }
    return fields;
  }
  // Without a catalogue each set column is reported as text under its dataN name, so a number
  // written as an Int32 comes back as a string.
  for (std::size_t i = 0; i < model::kTextSlots; ++i) {
    if (row.data[i]) fields.emplace("data" + std::to_string(i + 1), *row.data[i]);
  }
  if (row.data15) fields.emplace("blob", *row.data15);
  return fields;
}

// Works out from the catalogue whether the fields should be accepted, then holds build_new_row,
// build_patch and resolve to that answer and to each other. If they accept, it compares the row
// and the patch column by column and finally reads the row back.
KINROLL_FUZZ_HARNESS void check_write(std::int64_t raw_contact_id, std::string_view mimetype,
                                      const std::vector<Entry>& entries) {
  FieldMap fields;
  for (const auto& entry : entries) fields.insert_or_assign(entry.key, entry.value);
  const auto known_fields = model::fields_for_mimetype(mimetype);
  bool any_faulty = false;
  for (const auto& [key, value] : fields) {
    // A key missing from the catalogue of a known mimetype is dropped silently, so it must not
    // count as faulty.
    const bool ignored = known_fields && known_field(known_fields, key) == nullptr;
    any_faulty = any_faulty || (!ignored && !kind_fits(known_fields, key, model::kind_of(value)));
  }

  std::optional<model::NewDataRow> fresh;
  std::optional<model::DataPatch> patch;
  std::optional<std::string> failure;
  try {
    fresh = model::build_new_row(raw_contact_id, mimetype, fields);
  } catch (const model::ResolveError& error) {
    failure = error.what();
    require(any_faulty, "build_new_row fails only on a wrong key or kind");
    // With several faulty keys the check does not fix which one is reported, only that it is in
    // the map and really is faulty.
    const auto found = fields.find(error.key());
    require(found != fields.end(), "the error names a key of the map");
    const FieldKind given = model::kind_of(found->second);
    require(!kind_fits(known_fields, error.key(), given), "the error names a faulty key");
    if (error.kind() == model::ResolveError::Kind::TypeMismatch) {
      require(written_slot(known_fields, error.key()).has_value() && error.given() == given,
              "TypeMismatch names a known key and the kind given");
    } else {
      require(!known_fields && !model::raw_key_slot(error.key()),
              "InvalidRawKey only for a bad raw key");
    }
  }
  try {
    patch = model::build_patch(mimetype, fields);
    require(!failure, "build_patch succeeds exactly when build_new_row does");
  } catch (const model::ResolveError& error) {
    // An empty failure equals no message, so this also catches build_patch failing where
    // build_new_row succeeded.
    require(failure == error.what(), "build_patch fails as build_new_row does");
  }
  try {
    model::resolve(mimetype, fields);
    require(!failure, "resolve succeeds exactly when build_new_row does");
  } catch (const model::ResolveError& error) {
    require(failure == error.what(), "resolve fails as build_new_row does");
  }
  // Below this line fresh and patch are dereferenced, which needs both builds to have succeeded.
  // The requires above tie the two outcomes together.
  if (failure) return;
  require(!any_faulty, "a wrong key or kind never passes");

  require(fresh->raw_contact_id == raw_contact_id && fresh->mimetype == mimetype &&
              !fresh->is_primary && !fresh->is_super_primary,
          "a new row keeps its owner and mimetype, flags false");
  require(!patch->is_primary && !patch->is_super_primary, "a patch leaves the flags alone");
  // Goes through all columns, not just the written ones, so a value landing in a column nobody
  // named is caught too.
  for (int column = 1; column <= DataSlot::kBlobColumn; ++column) {
    const DataSlot slot{column};
    std::optional<std::string> value;
    std::vector<std::string> candidates;  // the stored forms of every key naming this slot
    for (const auto& [key, field] : fields) {
      // More than one key may name the same slot. Any of their values is then accepted, as the
      // check sets no winner.
      if (written_slot(known_fields, key) == slot) candidates.push_back(stored_text(field));
    }
    if (slot.is_blob()) {
      // Turned into a string so that the blob can be compared with the candidates like any text
      // column. An empty blob still counts as a value, unlike an unset one.
      if (fresh->data15) value = std::string(fresh->data15->begin(), fresh->data15->end());
      require(patch->data15.changed() == value.has_value() &&
                  (!value || patch->data15.value == *fresh->data15),
              "the patch sets data15 as the new row does");
    } else {
      value = fresh->data[slot.text_index()];
      const auto& column_patch = patch->data[slot.text_index()];
      require(column_patch.state == (value ? model::ColumnPatch<std::string>::State::Value
                                           : model::ColumnPatch<std::string>::State::Unchanged) &&
                  (!value || column_patch.value == *value),
              "the patch sets the columns the new row fills, with the same text");
    }
    require(value.has_value() == !candidates.empty(), "exactly the named slots are filled");
    if (value) {
      require(std::find(candidates.begin(), candidates.end(), *value) != candidates.end(),
              "a filled slot holds the stored form of a value given for it");
    }
  }

  const DataRow row = stored_row(*fresh);
  const FieldMap read = model::row_to_fields(row);
  if (known_fields) {
    FieldMap written;
    for (const auto& [key, value] : fields) {
      // Ignored keys were never stored, so they are left out of what must come back.
      if (known_field(known_fields, key)) written.emplace(key, value);
    }
    require(read == written, "a built row reads back as the catalogue fields written");
  } else {
    // Raw columns don't remember the kind: Int32 5 under "data3" is stored as "5" and reads back
    // as text. The comparison therefore uses the row's columns, not the fields written.
    require(read == expected_fields(row), "a built raw row reads back by its canonical keys");
  }
  // Holds although kinds may have changed on the way, since the text "5" is stored just like the
  // number 5.
  require(model::build_new_row(raw_contact_id, mimetype, read) == *fresh,
          "the fields read back build the same row");
}

// Starts from the columns instead of the fields, so it reaches rows that build_new_row would
// refuse to make, such as letters in an integer column. Kinds are deliberately not checked while
// filling them.
KINROLL_FUZZ_HARNESS void check_read(std::int64_t raw_contact_id, std::string_view mimetype,
                                     const std::vector<Entry>& entries) {
  const auto known_fields = model::fields_for_mimetype(mimetype);
  DataRow row;
  row.raw_contact_id = raw_contact_id;
  row.mimetype = mimetype;
  for (const auto& entry : entries) {
    auto slot = written_slot(known_fields, entry.key);
    // Lets a known mimetype have columns set that its catalogue doesn't name; row_to_fields must
    // then leave them out.
    if (!slot) slot = model::raw_key_slot(entry.key);  // a column filled by other means
    if (!slot) continue;
    std::string text = stored_text(entry.value);
    if (slot->is_blob()) {
      row.data15 = model::Bytes(text.begin(), text.end());
    } else {
      row.data[slot->text_index()] = std::move(text);
    }
  }
  const FieldMap read = model::row_to_fields(row);
  require(read == expected_fields(row), "row_to_fields reports exactly the readable keys");
  try {
    const auto again = model::build_new_row(raw_contact_id, mimetype, read);
    // Compares fields and not rows, because the rows may differ: "+07" in an integer column reads
    // as 7 and is written again as "7", and unreadable columns are lost.
    require(model::row_to_fields(stored_row(again)) == read,
            "fields read from a row, written again, read back the same");
  } catch (const model::ResolveError&) {
    // Whatever row_to_fields returns has valid keys and kinds, so an error here is itself a broken
    // promise.
    require(false, "fields read from a row can always be written");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first record holds the mimetype and an optional raw contact id, and each later one a key
  // and its value. The limit is one above kMaxEntries to make room for that first record.
  const auto records =
      fuzz::split(fuzz::input_text(data, size), fuzz::kRecordSeparator, kMaxEntries + 1);
  const auto header = fuzz::split(records[0], fuzz::kFieldSeparator, 2);
  const std::string_view mimetype = fuzz::mimetype_field(header[0]);
  // Without a second field the id is 1.
  const std::int64_t raw_contact_id = header.size() > 1 ? fuzz::lenient_number(header[1]) : 1;
  std::vector<Entry> entries;
  for (std::size_t i = 1; i < records.size(); ++i) {
    const auto parts = fuzz::split(records[i], fuzz::kFieldSeparator, 2);
    // A record without a separator is kept as a key with empty value text, so short inputs still
    // produce entries.
    entries.push_back({std::string(parts[0]), fuzz::field_value(parts.size() > 1 ? parts[1] : "")});
  }
  // Both checks get the same entries: the first takes them as typed fields to write, the second as
  // text already sitting in columns.
  check_write(raw_contact_id, mimetype, entries);
  check_read(raw_contact_id, mimetype, entries);
  return 0;
}
