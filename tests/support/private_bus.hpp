#pragma once
// A private session bus: dbus-daemon with a configuration of its own that activates no
// services, listening in a temporary directory.

#include <memory>
#include <string>

#include "daemon_process.hpp"
#include "temp_dir.hpp"

namespace kinroll::testing {

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The address to put in DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
};

}  // namespace kinroll::testing
