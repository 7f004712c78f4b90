/*
 * Translates between D-Bus a{sv} entries and the model's field values. Decoding does not reject an
 * unsupported variant type: it keeps the signature as an UnsupportedValue, and the
 * invalid-argument error is raised only when to_field_map or text_or_fail comes to use the value.
 * The reader can therefore get through all the entries first, and callers decide in which order
 * errors surface.
 */
#include "dbus/codec.hpp"

#include "dbus/service_error.hpp"
#include "platform/quoted.hpp"

namespace kinroll::dbus {

DecodedValue decode_field_value(platform::MessageReader& reader) {
  const std::string signature = reader.variant_signature();
  if (signature == "s" || signature == "i" || signature == "ay") {
    if (!reader.enter_variant(signature.c_str())) throw platform::BusError(ENXIO);
    DecodedValue value;
    if (signature == "s") {
      value = model::FieldValue(std::string(reader.read_string()));
    } else if (signature == "i") {
      value = model::FieldValue(reader.read<std::int32_t>());
    } else {
      const auto bytes = reader.read_bytes();
      value = model::FieldValue(model::Bytes(bytes.begin(), bytes.end()));
    }
    reader.exit();
    return value;
  }
  // Anything else is named by its own signature; an array's is "a" + its element's.
  reader.skip();
  // The signature is all that is kept, for the error text: a variant holding a "u" ends as
  // "unsupported D-Bus value type: u".
  return UnsupportedValue{signature};
}

DecodedEntries decode_entries(platform::MessageReader& reader) {
  DecodedEntries entries;
  if (!reader.enter_array("{sv}")) throw platform::BusError(ENXIO);
  // Repeated keys stay separate entries in message order; to_field_map settles them.
  while (reader.enter_dict_entry("sv")) {
    std::string key(reader.read_string());
    entries.emplace_back(std::move(key), decode_field_value(reader));
    reader.exit();
  }
  reader.exit();
  return entries;
}

std::string unsupported_message(const UnsupportedValue& value) {
  return "unsupported D-Bus value type: " + value.text;
}

model::FieldMap to_field_map(DecodedEntries entries) {
  model::FieldMap map;
  for (auto& [key, decoded] : entries) {
    // Checked for each entry, even one that a later entry with the same key would replace, so an
    // unsupported value fails the map wherever it stands.
    if (auto* unsupported = std::get_if<UnsupportedValue>(&decoded)) {
      throw ServiceError::invalid_argument(unsupported_message(*unsupported));
    }
    // The last entry of a key wins: "a" given as "x" and then as "y" leaves "y".
    map.insert_or_assign(std::move(key), std::get<model::FieldValue>(std::move(decoded)));
  }
  return map;
}

model::FieldMap decode_field_map(platform::MessageReader& reader) {
  return to_field_map(decode_entries(reader));
}

std::string text_or_fail(const std::string& key_label, DecodedValue value) {
  if (auto* unsupported = std::get_if<UnsupportedValue>(&value)) {
    throw ServiceError::invalid_argument(unsupported_message(*unsupported));
  }
  auto& field = std::get<model::FieldValue>(value);
  // The value is this function's own copy, so its string can be moved out. An integer or byte
  // array falls through to the error, which names the kind it got.
  if (auto* text = std::get_if<std::string>(&field)) return std::move(*text);
  throw ServiceError::invalid_argument(key_label + ": expected string, got " +
                                       std::string(model::field_kind_name(model::kind_of(field))));
}

std::string expect_text(const std::string& key, DecodedValue value) {
  return text_or_fail("key " + platform::excerpt(key), std::move(value));
}

void encode_field_value(platform::MessageWriter& writer, const model::FieldValue& value) {
  std::visit(
      [&](const auto& payload) {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, std::string>) {
          writer.append_variant("s", payload);
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
          writer.append_variant("i", payload);
        } else {
          // Reached by whatever is neither a string nor an int32, which here means bytes. Another
          // alternative in FieldValue would land here too unless it gets a branch of its own.
          writer.open_variant("ay");
          writer.append_bytes(payload);
          writer.close();
        }
      },
      value);
}

}  // namespace kinroll::dbus
