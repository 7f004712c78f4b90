#pragma once
// A private desktop session for the real Evolution Data Server: a private bus, GNOME Keyring
// with an unlocked default collection, the daemon, EDS's source registry and address-book
// factory, all with one temporary home. Every process it starts, EDS's own helpers included,
// is ended by its pid when it goes.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "daemon_process.hpp"
#include "private_bus.hpp"
#include "temp_dir.hpp"

namespace kinroll::testing {

class EdsDesktop {
 public:
  // Starts everything; throws std::runtime_error naming the step that failed.
  EdsDesktop();
  ~EdsDesktop();
  EdsDesktop(const EdsDesktop&) = delete;
  EdsDesktop& operator=(const EdsDesktop&) = delete;

  ChildProcess& daemon() { return *daemon_; }
  const std::filesystem::path& home() const { return home_.path(); }
  // Ends the daemon by its pid and waits for its exit.
  void stop_daemon();
  // Starts the daemon again and waits until it serves; throws with its output when it does
  // not.
  void start_daemon();
  ChildProcess& factory() { return *factory_; }
  const std::string& bus_address() const { return bus_->address(); }

  // Starts `argv` in the session's environment (a client of EDS, say).
  std::unique_ptr<ChildProcess> start(std::vector<std::string> argv) const;

 private:
  std::unique_ptr<ChildProcess>& start_owned(std::vector<std::string> argv);

  TempDir home_;
  std::string marker_;
  std::unique_ptr<PrivateBus> bus_;
  Environment environment_;
  std::vector<std::unique_ptr<ChildProcess>> processes_;
  ChildProcess* daemon_ = nullptr;
  ChildProcess* factory_ = nullptr;
};

// The EDS client script of the tests and benches (tests/e2e/eds_client.py).
std::filesystem::path eds_client_script();

}  // namespace kinroll::testing
