/*
 * Sends Changed from the service's own object path and interface, narrowing the contact id to the
 * signal's 32-bit unsigned argument.
 */
#include "dbus/change_signals.hpp"

#include <string>

#include "dbus/names.hpp"

namespace kinroll::dbus {

void emit_changed_signal(platform::BusConnection& connection, std::int64_t contact_id,
                         std::string_view kind) {
  connection.emit_signal(kObjectPath, kInterface, "Changed", static_cast<std::uint32_t>(contact_id),
                         std::string(kind));
}

}  // namespace kinroll::dbus
