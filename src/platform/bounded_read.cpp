/*
 * Reads a whole file into memory through one descriptor, checking type and size before reading and
 * the running total during it.
 */
#include "platform/bounded_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/unique_fd.hpp"

namespace kinroll::platform {

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  // O_NONBLOCK keeps the open from waiting for a FIFO's writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st {};
  // Examining the descriptor, not the path, ties the checks to the file being read.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > limit) return std::nullopt;
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // With a limit of 10000, chunks of 8192 and 3000 bytes fail here.
    if (bytes.size() + static_cast<std::size_t>(n) > limit) return std::nullopt;  // it grew
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace kinroll::platform
