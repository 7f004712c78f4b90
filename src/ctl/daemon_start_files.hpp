#pragma once
// What can start the daemon when it does not run: its D-Bus service file, in a directory the
// session bus reads services from, or its systemd user unit, in a directory systemd --user
// reads units from.

#include <filesystem>
#include <optional>

namespace kinroll::ctl {

// The first such file found, D-Bus's before systemd's; nothing when neither is installed.
std::optional<std::filesystem::path> daemon_start_file();

}  // namespace kinroll::ctl
