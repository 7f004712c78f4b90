#include <malloc.h>
#include <sqlite3.h>

#include <csignal>

#include "main/command_line.hpp"
#include "main/startup.hpp"

int main(int argc, char** argv) {
  if (auto status = kinroll::handle_command_line(argc, argv)) return *status;
  // A write to a closed connection must fail with an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Nothing reads SQLite's memory statistics, and keeping them takes a global mutex on every
  // allocation SQLite makes. This must come before SQLite is first used.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  // Big buffers (call messages, replies, decoded lists) always get their own mapping, which
  // goes back to the system the moment they are freed. By default the C library raises this
  // threshold after the first big free and serves later big buffers from a heap that only a
  // trim gives back, and a reply still on its way out when the trim runs stays resident.
  // Fixing that threshold also fixes the trim threshold, at 128 KiB: so low that freeing
  // SQLite's pages during a big write would hand heap tops back and fault them in again all
  // the time. What stays free below 8 MiB goes back by the trim after big jobs.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
  return kinroll::run_daemon();
}
