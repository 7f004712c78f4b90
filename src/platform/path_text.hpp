#pragma once
// Paths as people read them: filesystem paths are bytes, log lines and error texts are UTF-8.

#include <filesystem>
#include <string>

namespace kinroll::platform {

// The display form of `path`: its bytes with ill-formed UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace kinroll::platform
