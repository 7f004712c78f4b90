#pragma once
// The daemon's directories and files, resolved once from the XDG base-directory rules.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kinroll {

struct AppPaths {
  std::filesystem::path data_dir;
  std::filesystem::path config_dir;
  std::filesystem::path db_path;
  // Held by the one daemon of the data directory (see DataDirLock).
  std::filesystem::path lock_file;
  std::filesystem::path token_path;
  std::filesystem::path eds_sources_dir;
  std::filesystem::path opt_out_marker;
  // If present: the CardDAV book is read-only, as it was before it took writes.
  std::filesystem::path read_only_marker;
  // If present: the region of the phone numbers typed without a country code ("DE"), in place
  // of the telephone locale's.
  std::filesystem::path phone_region_file;
  // The CardDAV port of the last run, bound again when free so that EDS, which keeps the
  // port of its source files, reaches this daemon and no other listener.
  std::filesystem::path last_port_file;
  std::optional<std::filesystem::path> runtime_dir;
  std::optional<std::filesystem::path> port_file;
};

struct BaseDirs {
  std::filesystem::path data_home;
  std::filesystem::path config_home;
  std::optional<std::filesystem::path> runtime_dir;
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
using HomeLookup = std::function<std::optional<std::filesystem::path>()>;

// Nothing when neither HOME nor the password database yields a home directory.
std::optional<BaseDirs> resolve_base_dirs(const EnvLookup& env, const HomeLookup& passwd_home);

AppPaths build_app_paths(const BaseDirs& base);

// From the process environment; throws "resolving XDG paths" > "no XDG base dirs available".
AppPaths resolve_app_paths();

}  // namespace kinroll
