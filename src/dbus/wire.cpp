#include "dbus/wire.hpp"

#include "dbus/codec.hpp"
#include "model/data_fields.hpp"

namespace kinroll::dbus {

namespace {
// Returns a reference, either into the argument or to the static empty string, so the optional
// must outlive the use of the result.
const std::string& or_empty(const std::optional<std::string>& text) {
  static const std::string kEmpty;
  return text ? *text : kEmpty;
}
}  // namespace

std::string photo_uri(const std::optional<std::int64_t>& photo_id) {
  if (!photo_id || *photo_id <= 0) return {};
  // The id keeps all 64 bits here, while write_contact sends a wire_id: 4294967303 appears in full
  // in the URI but as 7 there.
  return "quorvel-contacts:///data/" + std::to_string(*photo_id);
}

void write_raw_contact(platform::MessageWriter& writer, const db::RawContact& raw) {
  writer.open_struct("uussssuxx")
      .append(wire_id(raw.id))
      .append(wire_id(raw.contact_id))
      .append(or_empty(raw.account_name))
      .append(or_empty(raw.account_type))
      .append(or_empty(raw.display_name))
      .append(or_empty(raw.sourceid))
      .append(static_cast<std::uint32_t>(raw.version))
      .append(raw.created_at)
      .append(raw.updated_at)
      .close();
}

void write_data_row(platform::MessageWriter& writer, const model::DataRow& row) {
  writer.open_struct("usua{sv}bbu")
      .append(wire_id(row.id))
      .append(row.mimetype)
      .append(wire_id(row.raw_contact_id))
      .open_array("{sv}");
  // Each field becomes one dict entry: the key, then the value from encode_field_value, which has
  // to fill the "v" of the entry's signature.
  for (const auto& [key, value] : model::row_to_fields(row)) {
    writer.open_dict_entry("sv").append(key);
    encode_field_value(writer, value);
    writer.close();
  }
  // This first close() ends the a{sv} array; the one at the end of the chain ends the struct.
  writer.close()
      .append(row.is_primary)
      .append(row.is_super_primary)
      .append(static_cast<std::uint32_t>(row.data_version))
      .close();
}

void write_contact(platform::MessageWriter& writer, const db::ContactSummary& contact) {
  // A contact without a photo sends 0 as the photo id, and one without a last contact time sends 0
  // for that, so a reader can't tell a missing value from a stored 0.
  writer.open_struct("usubuxx")
      .append(wire_id(contact.id))
      .append(or_empty(contact.display_name))
      .append(wire_id(contact.photo_id.value_or(0)))
      .append(contact.starred)
      .append(static_cast<std::uint32_t>(contact.times_contacted))
      .append(contact.last_time_contacted.value_or(0))
      .append(contact.created_at)
      .close();
}

void write_contact_entry(platform::MessageWriter& writer, const db::ContactSummary& contact) {
  writer.open_struct("uss")
      .append(wire_id(contact.id))
      .append(or_empty(contact.display_name))
      .append(photo_uri(contact.photo_id))
      .close();
}

void write_contact_entry_full(platform::MessageWriter& writer,
                              const db::ContactWithPhone& contact) {
  // A missing phone type goes out as -1, which keeps it apart from a stored type 0.
  writer.open_struct("ussbsis")
      .append(wire_id(contact.id))
      .append(or_empty(contact.display_name))
      .append(photo_uri(contact.photo_id))
      .append(contact.starred)
      .append(or_empty(contact.phone_number))
      .append(contact.phone_type.value_or(-1))
      .append(or_empty(contact.phone_label))
      .close();
}

}  // namespace kinroll::dbus
