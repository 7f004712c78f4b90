#pragma once
// Creating the daemon's directories. Both throw the operating-system error.

#include <filesystem>

namespace kinroll {

// `dir` with all missing parents, in the default mode; an existing directory is fine.
void create_dirs(const std::filesystem::path& dir);

// As create_dirs, but `dir` itself, when created here, gets mode 0700: the address book and
// the token are nobody else's to read. An existing `dir` keeps its mode.
void create_private_dir(const std::filesystem::path& dir);

}  // namespace kinroll
