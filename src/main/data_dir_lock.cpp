#include "main/data_dir_lock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/error_chain.hpp"

namespace kinroll {

namespace {

// How often a waiting daemon tries again.
constexpr std::chrono::milliseconds kRetry{50};

// An exclusive lock on the whole file, owned by the open file description rather than by the
// process: it goes when this descriptor closes, and no other descriptor of the file can drop it.
// False when another holds it.
bool try_lock(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
  if (errno == EAGAIN || errno == EACCES) return false;
  platform::throw_os_error(errno);
}

// Who holds the lock, as far as the holder has written it yet.
std::string holder(int fd) {
  char text[32];
  const auto got = ::pread(fd, text, sizeof text, 0);
  std::string pid(text, got > 0 ? static_cast<std::size_t>(got) : 0);
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
    return "another process";
  }
  return "another kinroll (pid " + pid + ")";
}

void write_pid(int fd) {
  const auto text = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0) platform::throw_os_error(errno);
  const auto written = ::pwrite(fd, text.data(), text.size(), 0);
  if (written < 0) platform::throw_os_error(errno);
  if (static_cast<std::size_t>(written) != text.size()) platform::throw_os_error(EIO);
}

}  // namespace

DataDirLock::DataDirLock(const std::filesystem::path& path, std::chrono::milliseconds wait)
    : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
  if (!fd_) platform::throw_os_error(errno);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!try_lock(fd_.get())) {
    if (std::chrono::steady_clock::now() >= deadline) {
      throw std::runtime_error(
          holder(fd_.get()) + " holds it; gave up after " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + " s");
    }
    std::this_thread::sleep_for(kRetry);
  }
  write_pid(fd_.get());
}

}  // namespace kinroll
