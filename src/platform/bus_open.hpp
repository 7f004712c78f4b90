#pragma once
// Opening client connections to a message bus.

#include <string>

#include "platform/bus_handles.hpp"

namespace kinroll::platform {

// The user's session bus; DBUS_SESSION_BUS_ADDRESS is honoured. Throws BusError.
BusPtr open_user_bus();

// The message bus at `address` (for example "unix:path=/run/bus"). Throws BusError.
BusPtr open_bus_at(const std::string& address);

}  // namespace kinroll::platform
