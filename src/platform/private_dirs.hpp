#pragma once
// The daemon's own directories: nobody else's to read, nor to plant files in.

#include <filesystem>

namespace kinroll::platform {

// `dir` with every missing component, each created with mode 0700 whatever the umask (the
// XDG base-directory rule). Directories that exist keep their mode. Throws the
// operating-system error (ENOTDIR when a component is something else).
void create_private_dirs(const std::filesystem::path& dir);

}  // namespace kinroll::platform
