/*
 * Turns the process environment into the set of paths the daemon uses. resolve_app_paths supplies
 * getenv and the password database as callables, resolve_base_dirs reduces them to two required
 * base directories and an optional runtime one, and build_app_paths appends fixed names to those.
 * Nothing here creates a path or checks that it exists.
 */
#include "main/app_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "platform/error_chain.hpp"

namespace kinroll {

namespace {

// An XDG variable counts only when it holds an absolute path.
std::optional<std::filesystem::path> absolute_var(const EnvLookup& env, const char* name) {
  auto value = env(name);
  // The empty test must come before front(), which is undefined on an empty string.
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> passwd_home_dir() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no size, hence the fallback of 16384 bytes.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  // A user id without an entry is no error: the call returns 0 and leaves result null, so both are
  // tested.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result ||
      !result->pw_dir || result->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  // pw_dir points into buffer, so the text has to be copied into a path before buffer goes out of
  // scope.
  return std::filesystem::path(result->pw_dir);
}

}  // namespace

std::optional<BaseDirs> resolve_base_dirs(const EnvLookup& env, const HomeLookup& passwd_home) {
  std::optional<std::filesystem::path> home;
  if (auto value = env("HOME"); value && !value->empty()) {
    home = std::filesystem::path(*value);
  } else {
    home = passwd_home();
  }
  // A home is required even when the XDG variables are set, because the value_or arguments below
  // dereference it in either case. With HOME=/home/a and XDG_DATA_HOME=data, the relative value is
  // dropped and data_home becomes /home/a/.local/share.
  if (!home) return std::nullopt;
  BaseDirs base;
  base.data_home = absolute_var(env, "XDG_DATA_HOME").value_or(*home / ".local/share");
  base.config_home = absolute_var(env, "XDG_CONFIG_HOME").value_or(*home / ".config");
  base.runtime_dir = absolute_var(env, "XDG_RUNTIME_DIR");
  return base;
}

AppPaths build_app_paths(const BaseDirs& base) {
  AppPaths paths;
  paths.data_dir = base.data_home / "quorvel/contacts";
  paths.config_dir = base.config_home / "quorvel/contacts";
  paths.db_path = paths.data_dir / "contacts.db";
  paths.lock_file = paths.data_dir / "contacts.lock";
  paths.token_path = paths.config_dir / "token";
  paths.eds_sources_dir = base.config_home / "evolution/sources";
  paths.opt_out_marker = paths.config_dir / "no-eds-autoregister";
  paths.read_only_marker = paths.config_dir / "carddav-read-only";
  paths.phone_region_file = paths.config_dir / "phone-region";
  paths.last_port_file = paths.data_dir / "last-port";
  // runtime_dir and port_file are set together or not at all, so testing one is enough.
  if (base.runtime_dir) {
    paths.runtime_dir = *base.runtime_dir / "quorvel";
    paths.port_file = *paths.runtime_dir / "contacts.port";
  }
  return paths;
}

AppPaths resolve_app_paths() {
  const EnvLookup env = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // A std::string must not be built from a null pointer, so an unset variable becomes an empty
    // optional here.
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  auto base = platform::with_context("resolving XDG paths", [&] {
    auto resolved = resolve_base_dirs(env, passwd_home_dir);
    if (!resolved) throw std::runtime_error("no XDG base dirs available");
    return *resolved;
  });
  return build_app_paths(base);
}

}  // namespace kinroll
