/*
 * Looks for an installed file that could start the daemon. The two directory functions build
 * search lists from the XDG variables and fixed system paths, and daemon_start_file probes them in
 * order for one file name each. The environment is read anew on each call and nothing is cached.
 */
#include "ctl/daemon_start_files.hpp"

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace kinroll::ctl {
namespace {

namespace fs = std::filesystem;

// Unset and empty variables both come back as an empty string, so callers need a single test.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// $name, or $HOME/`fallback` when it is unset or empty.
fs::path user_dir(const char* name, const char* fallback) {
  auto value = environment(name);
  if (!value.empty()) return value;
  const auto home = environment("HOME");
  return home.empty() ? fs::path() : fs::path(home) / fallback;
}

// The directories of a colon-separated list, or those of `fallback` when it is unset or empty.
std::vector<fs::path> dir_list(const char* name, const char* fallback) {
  auto value = environment(name);
  if (value.empty()) value = fallback;
  std::vector<fs::path> dirs;
  std::size_t at = 0;
  // Empty parts are skipped: "/a::/b" gives "/a" at 0, nothing at 3 and "/b" at 4. The last part
  // has no colon, so its end is clamped to the size, and stepping one past that ends the loop.
  while (at <= value.size()) {
    const auto colon = std::min(value.find(':', at), value.size());
    if (colon > at) dirs.emplace_back(value.substr(at, colon - at));
    at = colon + 1;
  }
  return dirs;
}

bool is_file(const fs::path& path) {
  // With an error_code the check does not throw; a directory that is missing or cannot be read
  // just counts as no file.
  std::error_code error;
  return !path.empty() && fs::is_regular_file(path, error);
}

// The session bus's standard service directories (dbus-daemon(1)).
std::vector<fs::path> dbus_service_dirs() {
  std::vector<fs::path> dirs;
  const auto runtime = environment("XDG_RUNTIME_DIR");
  if (!runtime.empty()) dirs.push_back(fs::path(runtime) / "dbus-1/services");
  dirs.push_back(user_dir("XDG_DATA_HOME", ".local/share") / "dbus-1/services");
  for (const auto& dir : dir_list("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) {
    dirs.push_back(dir / "dbus-1/services");
  }
  // Added whatever XDG_DATA_DIRS says. With the default list it appears twice, which costs one
  // more probe and changes no result.
  dirs.emplace_back("/usr/share/dbus-1/services");
  return dirs;
}

// systemd's user unit search path (systemd.unit(5)).
std::vector<fs::path> systemd_user_unit_dirs() {
  std::vector<fs::path> dirs;
  dirs.push_back(user_dir("XDG_CONFIG_HOME", ".config") / "systemd/user");
  for (const auto& dir : dir_list("XDG_CONFIG_DIRS", "/etc/xdg"))
    dirs.push_back(dir / "systemd/user");
  dirs.emplace_back("/etc/systemd/user");
  const auto runtime = environment("XDG_RUNTIME_DIR");
  if (!runtime.empty()) dirs.push_back(fs::path(runtime) / "systemd/user");
  dirs.emplace_back("/run/systemd/user");
  dirs.push_back(user_dir("XDG_DATA_HOME", ".local/share") / "systemd/user");
  for (const auto& dir : dir_list("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) {
    dirs.push_back(dir / "systemd/user");
  }
  dirs.emplace_back("/usr/local/lib/systemd/user");
  dirs.emplace_back("/usr/lib/systemd/user");
  return dirs;
}

}  // namespace

std::optional<fs::path> daemon_start_file() {
  // Only the presence of a regular file is tested; its content is not read.
  for (const auto& dir : dbus_service_dirs()) {
    if (const auto file = dir / "org.quorvel.Contacts1.service"; is_file(file)) return file;
  }
  for (const auto& dir : systemd_user_unit_dirs()) {
    if (const auto file = dir / "kinroll.service"; is_file(file)) return file;
  }
  return std::nullopt;
}

}  // namespace kinroll::ctl
