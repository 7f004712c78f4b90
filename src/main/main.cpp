#include <sqlite3.h>

#include <csignal>

#include "main/startup.hpp"

int main() {
  // A write to a closed connection must fail with an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Nothing reads SQLite's memory statistics, and keeping them takes a global mutex on every
  // allocation SQLite makes. This must come before SQLite is first used.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  return kinroll::run_daemon();
}
