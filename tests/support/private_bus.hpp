#pragma once
// A private session bus: dbus-daemon with a configuration of its own, listening in a
// temporary directory. It activates no services unless a service directory is given.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "daemon_process.hpp"
#include "temp_dir.hpp"

namespace kinroll::testing {

class PrivateBus {
 public:
  PrivateBus();
  // A bus that activates the services of `service_dir` (none when empty), started with
  // `environment`, which the services it activates inherit. dbus-daemon's built-in limits drop
  // a message over 32 MiB and refuse a caller's 129th call still waiting for its reply;
  // `desktop_limits` raises them to those of a desktop session bus.
  PrivateBus(const std::filesystem::path& service_dir, const Environment& environment,
             bool desktop_limits = false);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The address to put in DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  // The dbus-daemon process; its output also holds what the services it activated wrote.
  ChildProcess& process() { return *daemon_; }

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
};

}  // namespace kinroll::testing
