#pragma once

#include <string_view>

namespace kinroll::dbus {

// The introspection document of /org/quorvel/Contacts1, served by the service itself so
// that it can carry the documentation comments.
std::string_view introspection_xml();

}  // namespace kinroll::dbus
