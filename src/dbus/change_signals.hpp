#pragma once
// The Changed signal for a change that did not come through a D-Bus call (a CardDAV write),
// sent from the service's object so that its subscribers see every change alike.

#include <cstdint>
#include <string_view>

#include "platform/bus_connection.hpp"

namespace kinroll::dbus {

// Changed(contact_id, kind) from the service's path; on the connection's strand. Throws
// platform::BusError when it cannot be sent.
void emit_changed_signal(platform::BusConnection& connection, std::int64_t contact_id,
                         std::string_view kind);

}  // namespace kinroll::dbus
