/*
 * Turns a path's native bytes into printable UTF-8 through lossy_utf8.
 */
#include "platform/path_text.hpp"

#include "platform/utf8.hpp"

namespace kinroll::platform {

std::string display_path(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

}  // namespace kinroll::platform
