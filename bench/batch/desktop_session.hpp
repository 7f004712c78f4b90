#pragma once
// The daemon with a fresh home on a private bus that has the limits of a desktop session bus.
// dbus-daemon's built-in limits (those of the tests' private bus) drop a message over 32 MiB,
// while the big batches measured here carry up to 62 MB, as a desktop session allows.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bus_client.hpp"
#include "daemon_process.hpp"
#include "private_bus.hpp"
#include "temp_dir.hpp"

namespace kinroll::bench {

class DesktopSession {
 public:
  DesktopSession();

  const std::string& address() const { return bus_.address(); }
  pid_t daemon_pid() const { return daemon_->pid(); }
  testing::BusClient& client() { return *client_; }
  std::filesystem::path db_path() const;

  // A call to the daemon's service; the caller fills in the arguments.
  platform::MessagePtr new_call(testing::BusClient& client, const char* member) const;

 private:
  testing::PrivateBus bus_;
  testing::TempDir home_;
  std::unique_ptr<testing::ChildProcess> daemon_;
  std::unique_ptr<testing::BusClient> client_;
};

}  // namespace kinroll::bench
