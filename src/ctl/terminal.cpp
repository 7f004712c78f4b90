/*
 * Asks isatty about one descriptor; an error counts as no terminal.
 */
#include "ctl/terminal.hpp"

#include <unistd.h>

namespace kinroll::ctl {

bool is_terminal(int fd) {
  return ::isatty(fd) == 1;
}

}  // namespace kinroll::ctl
