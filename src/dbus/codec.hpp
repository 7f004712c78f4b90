#pragma once
// Field values across the bus: variants from a caller's a{sv} to FieldValue and back.

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "dbus/service_error.hpp"
#include "model/data_fields.hpp"
#include "platform/bus_reader.hpp"
#include "platform/bus_writer.hpp"

namespace kinroll::dbus {

// A variant whose type is not one of s, i, ay; `text` names what it held ("x", "as", "v").
struct UnsupportedValue {
  std::string text;
};

using DecodedValue = std::variant<model::FieldValue, UnsupportedValue>;

// The entries of an a{sv}, each variant decoded, in the dictionary's order.
using DecodedEntries = std::vector<std::pair<std::string, DecodedValue>>;

// Reads the variant at the reader's position.
DecodedValue decode_field_value(platform::MessageReader& reader);

// Reads the a{sv} at the reader's position; never fails on the values' types.
DecodedEntries decode_entries(platform::MessageReader& reader);

// The entries as a field map; the first unsupported value fails the whole map with
// InvalidArgument "unsupported D-Bus value type: …".
model::FieldMap to_field_map(DecodedEntries entries);

// Reads an a{sv} of field values (decode_entries, then to_field_map).
model::FieldMap decode_field_map(platform::MessageReader& reader);

// The string of a raw-contact entry; InvalidArgument "key K: expected string, got Int32"
// (a long key shown by its start) or "unsupported D-Bus value type: …" otherwise.
std::string expect_text(const std::string& key, DecodedValue value);

// The string held by `value`. An unsupported type fails with the codec's message; a 32-bit
// integer or bytes fail with `key_label` + ": expected string, got " + the kind.
std::string text_or_fail(const std::string& key_label, DecodedValue value);

// "unsupported D-Bus value type: " + what the variant held.
std::string unsupported_message(const UnsupportedValue& value);

// Runs a field-model conversion; a ResolveError becomes InvalidArgument with its text.
template <class Build>
auto resolved(Build&& build) {
  try {
    return std::forward<Build>(build)();
  } catch (const model::ResolveError& error) {
    throw ServiceError::invalid_argument(error.what());
  }
}

// Appends `value` as a variant holding s, i or ay.
void encode_field_value(platform::MessageWriter& writer, const model::FieldValue& value);

}  // namespace kinroll::dbus
