#pragma once
// One daemon per data directory: an exclusive lock on a file beside the database, taken before
// anything of the directory (or the token, port and EDS files that go with it) is read or
// written, and held for the life of the process. The system drops it when the process ends,
// however it ends. kinrollctl never takes it: it works through the daemon.

#include <chrono>
#include <filesystem>

#include "main/shutdown.hpp"
#include "platform/unique_fd.hpp"

namespace kinroll {

class DataDirLock {
 public:
  // How long a daemon waits for the lock. The daemon of the last session may still be shutting
  // down: it gives its answers kShutdownGrace, then checkpoints a log bounded by the store's
  // size limit, which takes well under two seconds more.
  static constexpr std::chrono::milliseconds kWait = kShutdownGrace + std::chrono::seconds(2);

  // Takes the lock on `path` (creating the file with mode 0600) and writes this process's id
  // into it, for the message of a daemon that finds it taken. Throws "another kinroll (pid N)
  // holds it; gave up after 5 s" when it stays taken for `wait`, or the system's error.
  explicit DataDirLock(const std::filesystem::path& path, std::chrono::milliseconds wait = kWait);

 private:
  platform::UniqueFd fd_;
};

}  // namespace kinroll
