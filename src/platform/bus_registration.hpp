#pragma once
// What one export of a BusConnection keeps alive for sd-bus: the vtable and everything it
// points to, or an object callback. Internal to the bus layer.

#include <string>
#include <vector>

#include "platform/bus_connection.hpp"

namespace kinroll::platform {

struct BusConnection::Registration {
  // A vtable entry's user data: the method and the connection it is exported on.
  struct Method {
    BusConnection* owner;
    BusInterface::Method method;
  };

  std::string path;
  std::string interface;
  std::vector<Method> methods;
  std::vector<BusInterface::Signal> signals;
  std::vector<sd_bus_vtable> vtable;
  BusConnection* owner = nullptr;
  ObjectCallback object_callback;
  // Last, so it is released before what it points to.
  SlotPtr slot;
};

}  // namespace kinroll::platform
