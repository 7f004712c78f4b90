/*
 * Gathers stream output in one fixed array and passes it on when the array runs out of room, on a
 * flush or at finish(). Text too big for the array bypasses it, but only after the buffered bytes
 * have gone out, which keeps the order. Both routes end in write_all, where the first error
 * sticks.
 */
#include "platform/fd_output.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kinroll::platform {

namespace {
constexpr std::size_t kBufferSize = 64 * 1024;
}  // namespace

FdOutputBuffer::FdOutputBuffer(int fd) : fd_(fd), buffer_(kBufferSize) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

int FdOutputBuffer::finish() {
  drain();
  return error_;
}

FdOutputBuffer::int_type FdOutputBuffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  // An eof argument only asks for a flush; returned unchanged, it would read as failure.
  return traits_type::not_eof(c);
}

std::streamsize FdOutputBuffer::xsputn(const char* text, std::streamsize count) {
  if (count <= epptr() - pptr()) {
    std::memcpy(pptr(), text, static_cast<std::size_t>(count));
    pbump(static_cast<int>(count));
    return count;
  }
  if (!drain()) return 0;
  // What does not fit an empty buffer (a card with a photo) goes out without a copy.
  if (static_cast<std::size_t>(count) >= buffer_.size()) {
    return write_all(text, static_cast<std::size_t>(count)) ? count : 0;
  }
  std::memcpy(pptr(), text, static_cast<std::size_t>(count));
  pbump(static_cast<int>(count));
  return count;
}

int FdOutputBuffer::sync() {
  return drain() ? 0 : -1;
}

bool FdOutputBuffer::drain() {
  const bool written = write_all(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  // The array is emptied even after a failure; those bytes are not retried.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return written;
}

bool FdOutputBuffer::write_all(const char* data, std::size_t size) {
  // After a failure nothing more is written: the output is incomplete whatever follows.
  if (error_ != 0) return false;
  while (size > 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A return of 0 sets no errno, so EIO keeps error_ nonzero.
      error_ = written < 0 ? errno : EIO;
      return false;
    }
    // A short write continues: 40000 of 65536 bytes taken leaves 25536.
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace kinroll::platform
