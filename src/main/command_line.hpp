#pragma once
// The daemon's own options: --help and --version. It takes no others; everything it needs
// comes from the XDG directories and the session bus.

#include <optional>

namespace kinroll {

// Nothing when the daemon is to run; otherwise the exit status, after printing what was asked
// (status 0) or a usage error on stderr (status 2).
std::optional<int> handle_command_line(int argc, char** argv);

}  // namespace kinroll
