#pragma once
// The file `export -o FILE` writes, taken as `>` would take it but never left half-written:
// a regular file (or none) is replaced at once by a new one with the old one's mode, a
// symbolic link is followed to the file it names, a character device or FIFO is written into
// as it stands; a directory, a socket or a block device is refused.

#include <filesystem>
#include <ostream>
#include <string>

#include "platform/fd_output.hpp"
#include "platform/unique_fd.hpp"

namespace kinroll::ctl {

class OutputFile {
 public:
  // Opens `name` for writing (a FIFO: once a reader has it open); throws CtlError saying why
  // not and what to give instead.
  explicit OutputFile(const std::string& name);
  // Without commit(), the new file is removed and the old one stays as it was.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::ostream& stream() { return stream_; }

  // Writes out the rest, makes a new file durable and puts it in place of the old one; throws
  // CtlError with the reason when any of it failed.
  void commit();

  // Where the bytes go before commit(): the file beside the target, or the target itself.
  struct Destination {
    std::filesystem::path target;     // FILE with the symbolic links at its end followed
    std::filesystem::path temporary;  // empty when the target is written in place
    platform::UniqueFd fd;
  };

 private:
  std::string name_;  // as given, for messages
  Destination destination_;
  platform::FdOutputBuffer buffer_;
  std::ostream stream_;
};

}  // namespace kinroll::ctl
