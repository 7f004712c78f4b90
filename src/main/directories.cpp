#include "main/directories.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "platform/error_chain.hpp"

namespace kinroll {

void create_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) platform::throw_os_error(ec);
}

void create_private_dir(const std::filesystem::path& dir) {
  create_dirs(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) == 0) return;
  if (errno != EEXIST) platform::throw_os_error(errno);
  // Something is there already: fine when it is a directory, else reported as create_dirs
  // reports it.
  create_dirs(dir);
}

}  // namespace kinroll
