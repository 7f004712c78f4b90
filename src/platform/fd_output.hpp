#pragma once
// A stream buffer over a file descriptor that keeps the reason of the first failed write, so
// that output which did not arrive (a full disk, a device that refuses it) is reported with
// its cause however long after the failure the writing ends.

#include <streambuf>
#include <vector>

namespace kinroll::platform {

class FdOutputBuffer : public std::streambuf {
 public:
  // Writes to `fd`, which stays the caller's.
  explicit FdOutputBuffer(int fd);
  FdOutputBuffer(const FdOutputBuffer&) = delete;
  FdOutputBuffer& operator=(const FdOutputBuffer&) = delete;

  // Writes out what is buffered. The errno of the first write that failed, now or before; 0
  // when everything went out. What is still buffered at destruction is dropped.
  int finish();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  bool drain();
  bool write_all(const char* data, std::size_t size);

  int fd_;
  int error_ = 0;
  std::vector<char> buffer_;
};

}  // namespace kinroll::platform
