// read-only: whether desktop programs and sync tools may change the book over CardDAV. The
// setting is a marker file the daemon reads when it starts.

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "ctl/commands.hpp"
#include "ctl/ctl_error.hpp"
#include "main/app_paths.hpp"
#include "platform/private_dirs.hpp"

namespace kinroll::ctl {

namespace {

constexpr const char* kRestart =
    "It takes effect when the daemon starts again: systemctl --user restart kinroll.service, "
    "or log out and in.";

}  // namespace

// The marker's existence alone is the setting; its content is not read here. Any value other than
// on or off changes nothing and prints the state, which a daemon already running may not follow
// until it restarts.
int run_read_only(const std::string& setting, bool json) {
  const auto marker = resolve_app_paths().read_only_marker;
  if (setting == "on") {
    // Opening the stream creates the file but not its directory, so that has to exist first.
    platform::create_private_dirs(marker.parent_path());
    // Append mode creates a missing marker and leaves an existing one as it is, so on can be
    // repeated.
    std::ofstream file(marker, std::ios::binary | std::ios::app);
    if (!file) {
      throw CtlError("cannot create " + marker.string() + ": " + std::strerror(errno));
    }
    std::cout << "The address book is read-only over CardDAV. " << kRestart << '\n';
    return 0;
  }
  if (setting == "off") {
    std::error_code error;
    // A marker that is already gone sets no error, so off can be repeated too.
    std::filesystem::remove(marker, error);
    if (error) throw CtlError("cannot remove " + marker.string() + ": " + error.message());
    std::cout << "Desktop programs and CardDAV clients may change the address book. " << kRestart
              << '\n';
    return 0;
  }
  const bool read_only = std::filesystem::exists(marker);
  if (json) {
    std::cout << nlohmann::json{{"read_only", read_only}, {"marker", marker.string()}}.dump(2)
              << '\n';
  } else {
    std::cout << (read_only ? "on" : "off") << '\n';
  }
  return 0;
}

}  // namespace kinroll::ctl
