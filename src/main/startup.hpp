#pragma once

namespace kinroll {

// The whole process: bootstrap, then the services. Returns the exit status (1 on error).
int run_daemon();

}  // namespace kinroll
