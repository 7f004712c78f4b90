#pragma once
// Runs the real daemon binary (or another program) as a child process with a chosen
// environment, collecting its standard error.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kinroll::testing {

using Environment = std::map<std::string, std::string>;

class ChildProcess {
 public:
  // Starts `argv` with exactly `env` as its environment; stderr (and stdout) go to a pipe.
  // Standard input reads `input` (at most a pipe's capacity, 64 KiB), or nothing.
  ChildProcess(std::vector<std::string> argv, const Environment& env,
               const std::string& input = {});
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Waits until the collected output contains `text`; false on timeout or exit.
  bool wait_for_output(const std::string& text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the exit and returns the exit status (or 128 + signal); nothing on timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void kill(int signal);
  // Everything written so far (reads what is pending without blocking).
  const std::string& output();

 private:
  void drain(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string output_;
  std::optional<int> status_;
};

// The daemon binary with HOME and the XDG variables of `home` and the given session bus.
Environment daemon_environment(const std::filesystem::path& home,
                               const std::optional<std::string>& bus_address);

std::vector<std::string> daemon_command();

}  // namespace kinroll::testing
