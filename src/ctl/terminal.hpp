#pragma once
// Whether a standard stream is a terminal: what a person reads (progress lines, aligned
// tables, questions) differs from what a pipe or file gets.

namespace kinroll::ctl {

bool is_terminal(int fd);

}  // namespace kinroll::ctl
