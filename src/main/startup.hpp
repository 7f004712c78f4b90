#pragma once

namespace kinroll {

// The whole process: bootstrap, then the services until SIGTERM, SIGINT or the loss of the
// session bus ends them. Returns the exit status: 0 after that clean shutdown, 1 on error.
int run_daemon();

}  // namespace kinroll
