#include "platform/private_dirs.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "platform/error_chain.hpp"

namespace kinroll::platform {

namespace {

// True when `dir` is a directory, false when nothing is there; throws for anything else.
bool directory_exists(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    throw_os_error(errno);
  }
  if (!S_ISDIR(st.st_mode)) throw_os_error(ENOTDIR);
  return true;
}

}  // namespace

void create_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty() || directory_exists(dir)) return;
  const auto parent = dir.parent_path();
  if (parent != dir) create_private_dirs(parent);
  if (::mkdir(dir.c_str(), 0700) != 0) {
    const int error = errno;
    // Made by someone else meanwhile: used as any existing directory is.
    if (error == EEXIST && directory_exists(dir)) return;
    throw_os_error(error);
  }
  // The umask can only have taken bits away; the owner needs all three.
  if (::chmod(dir.c_str(), 0700) != 0) throw_os_error(errno);
}

}  // namespace kinroll::platform
