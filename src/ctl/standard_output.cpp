/*
 * Redirects std::cout for the object's lifetime; a failed write is thrown by finish(), while the
 * destructor only restores the old buffer.
 */
#include "ctl/standard_output.hpp"

#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>

#include "ctl/ctl_error.hpp"

namespace kinroll::ctl {

// buffer_ is declared before previous_, so it exists when std::cout is pointed at it.
StandardOutput::StandardOutput() : buffer_(STDOUT_FILENO), previous_(std::cout.rdbuf(&buffer_)) {}

StandardOutput::~StandardOutput() {
  std::cout.rdbuf(previous_);
}

void StandardOutput::finish() {
  if (const int error = buffer_.finish()) {
    throw CtlError(std::string("writing to standard output failed: ") + std::strerror(error));
  }
}

}  // namespace kinroll::ctl
