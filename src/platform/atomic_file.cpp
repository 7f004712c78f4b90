#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/error_chain.hpp"
#include "platform/path_text.hpp"
#include "platform/unique_fd.hpp"

namespace kinroll::platform {

namespace {

template <class Step>
void step(bool with, const std::string& context, Step&& run) {
  if (with) {
    with_context(context, std::forward<Step>(run));
  } else {
    std::forward<Step>(run)();
  }
}

void write_all(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw_os_error(errno);
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void write_file_atomically(const std::filesystem::path& target,
                           const std::filesystem::path& temporary, std::string_view contents,
                           mode_t mode, bool step_contexts, ModeRule rule) {
  UniqueFd fd;
  step(step_contexts, "creating " + display_path(temporary), [&] {
    // Whatever sits at the temporary path (a stale file, or a symlink planted to redirect the
    // write) is removed, and the new file is created only if nothing took its place since.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) throw_os_error(errno);
    fd = UniqueFd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) throw_os_error(errno);
  });
  // From here on a failure leaves no temporary file behind.
  try {
    write_all(fd.get(), contents);
    // An exact mode is set on the open file, not by name after the rename, so that no file
    // swapped in at the target meanwhile can receive it.
    if (rule == ModeRule::Exact && ::fchmod(fd.get(), mode) != 0) throw_os_error(errno);
    while (::fsync(fd.get()) != 0) {
      if (errno != EINTR) throw_os_error(errno);
    }
    if (fd.close() != 0) throw_os_error(errno);
    step(step_contexts, "renaming " + display_path(temporary) + " -> " + display_path(target), [&] {
      if (std::rename(temporary.c_str(), target.c_str()) != 0) throw_os_error(errno);
    });
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

}  // namespace kinroll::platform
