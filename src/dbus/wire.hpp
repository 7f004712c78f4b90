#pragma once
// Store records in their reply form, field by field.

#include <cstdint>
#include <optional>
#include <string>

#include "db/contact_queries.hpp"
#include "db/raw_contacts.hpp"
#include "model/data_row.hpp"
#include "platform/bus_writer.hpp"

namespace kinroll::dbus {

// Every id crosses the bus as its low 32 bits.
inline std::uint32_t wire_id(std::int64_t id) {
  return static_cast<std::uint32_t>(id);
}

// "quorvel-contacts:///data/<id>" for a photo id above 0, otherwise empty.
std::string photo_uri(const std::optional<std::int64_t>& photo_id);

void write_raw_contact(platform::MessageWriter& writer, const db::RawContact& raw);  // (uussssuxx)
void write_data_row(platform::MessageWriter& writer, const model::DataRow& row);  // (usua{sv}bbu)
void write_contact(platform::MessageWriter& writer,
                   const db::ContactSummary& contact);  // (usubuxx)
void write_contact_entry(platform::MessageWriter& writer,
                         const db::ContactSummary& contact);  // (uss)
void write_contact_entry_full(platform::MessageWriter& writer,
                              const db::ContactWithPhone& contact);  // (ussbsis)

}  // namespace kinroll::dbus
