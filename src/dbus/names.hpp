/*
 * D-Bus names of the service; kInterface must match the interface in kXml.
 */
#pragma once

namespace kinroll::dbus {

inline constexpr const char* kBusName = "org.quorvel.Contacts1";
inline constexpr const char* kObjectPath = "/org/quorvel/Contacts1";
inline constexpr const char* kInterface = "org.quorvel.Contacts1";

}  // namespace kinroll::dbus
