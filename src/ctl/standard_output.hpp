#pragma once
// kinrollctl's standard output: std::cout writes to descriptor 1 through a buffer that keeps
// the reason of a failed write, so that every command whose output was lost (a full disk,
// /dev/full) ends with status 1 and says why.

#include <streambuf>

#include "platform/fd_output.hpp"

namespace kinroll::ctl {

class StandardOutput {
 public:
  // std::cout writes through this from now on.
  StandardOutput();
  // std::cout gets its own buffer back.
  ~StandardOutput();
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

  // Writes out what is left; throws CtlError naming the reason when any of it did not arrive.
  void finish();

 private:
  platform::FdOutputBuffer buffer_;
  std::streambuf* previous_;
};

}  // namespace kinroll::ctl
