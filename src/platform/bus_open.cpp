/*
 * Opens client connections to the user's bus or to an explicit address.
 */
#include "platform/bus_open.hpp"

#include "platform/bus_error.hpp"

namespace kinroll::platform {

BusPtr open_user_bus() {
  sd_bus* raw = nullptr;
  check_bus(sd_bus_open_user(&raw));
  return BusPtr::adopt(raw);
}

BusPtr open_bus_at(const std::string& address) {
  sd_bus* raw = nullptr;
  check_bus(sd_bus_new(&raw));
  // Adopted before the steps below, so that a throw from one of them releases the bus.
  auto bus = BusPtr::adopt(raw);
  check_bus(sd_bus_set_address(bus.get(), address.c_str()));
  // Makes sd_bus_start send the bus's Hello handshake, so it has to precede the start.
  check_bus(sd_bus_set_bus_client(bus.get(), 1));
  check_bus(sd_bus_start(bus.get()));
  return bus;
}

}  // namespace kinroll::platform
