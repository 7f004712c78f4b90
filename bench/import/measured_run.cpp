/*
 * Runs a program as a child of GNU time and collects its exit status, wall time and peak memory.
 * The command and environment are copied into strings, then handed to posix_spawn as
 * null-terminated pointer arrays. Once the child has been waited for, the memory figure is read
 * from a file beside the log.
 */
#include "measured_run.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>

namespace kinroll::bench {

Measured run_measured(const std::vector<std::string>& argv, const testing::Environment& env,
                      const std::string& log) {
  // GNU time measures the program's own peak: memory figures taken here with wait4 would count
  // this process's memory too (posix_spawn shares it with the child until the exec).
  const std::string rss_file = log + ".rss";
  std::vector<std::string> args = {"/usr/bin/time", "-f", "%M", "-o", rss_file};
  args.insert(args.end(), argv.begin(), argv.end());
  std::vector<std::string> vars;
  for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
  // These pointers lead into the strings of args, which must not grow or change until the spawn is
  // done.
  std::vector<char*> arg_ptrs;
  for (auto& arg : args) arg_ptrs.push_back(arg.data());
  arg_ptrs.push_back(nullptr);
  std::vector<char*> env_ptrs;
  for (auto& var : vars) env_ptrs.push_back(var.data());
  env_ptrs.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Runs after descriptor 1 is opened on the log, so that errors land there too.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, args[0].c_str(), &actions, nullptr, arg_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + args[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  Measured measured;
  measured.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Death by a signal is reported the way shells do it: signal 9 gives 137.
  measured.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream rss(rss_file);
  // Stays 0 when no number can be read from the file.
  double kib = 0;
  rss >> kib;
  measured.peak_rss_mib = kib / 1024.0;
  return measured;
}

}  // namespace kinroll::bench
