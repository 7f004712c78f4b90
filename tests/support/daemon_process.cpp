/*
 * Starts a program with its standard streams on pipes and follows it until it ends. The waiting
 * methods alternate draining the output pipe with a non-blocking waitpid, so the child does not
 * stall on a full pipe meanwhile. Whichever wait reaps the child stores its exit status, which
 * tells later waits and the destructor that nothing is left to reap.
 */
#include "daemon_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "exec_strings.hpp"

namespace kinroll::testing {

ChildProcess::ChildProcess(std::vector<std::string> argv, const Environment& env,
                           const std::string& input) {
  // The input is written whole before the child starts, so the pipe's capacity bounds it.
  if (input.size() > 65536) throw std::runtime_error("child input too large");
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int in_fds[2];
  if (pipe2(in_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const bool written =
      write(in_fds[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
  close(in_fds[1]);
  if (!written) throw std::runtime_error("writing the child's input failed");
  ExecStrings exec(std::move(argv), env);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // dup2 leaves close-on-exec off on the copies, so these three survive the exec while the
    // original pipe ends close.
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    dup2(in_fds[0], STDIN_FILENO);
    execve(exec.argv()[0], exec.argv(), exec.envp());
    // Reached only when execve fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // The parent must drop its own write end, or reading would not reach end of file after the child
  // exits.
  close(fds[1]);
  close(in_fds[0]);
  out_fd_ = fds[0];
  // drain() reads until nothing is left, which would block on an idle child otherwise.
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  // An empty status means the child has not been reaped, so the pid is still its own; waitpid then
  // keeps it from staying a zombie.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
}

void ChildProcess::drain(std::chrono::milliseconds timeout) {
  pollfd pfd{out_fd_, POLLIN, 0};
  if (poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(out_fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    output_.append(buffer, static_cast<std::size_t>(n));
  }
}

const std::string& ChildProcess::output() {
  drain(std::chrono::milliseconds(0));
  return output_;
}

bool ChildProcess::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (output_.find(text) == std::string::npos) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    drain(std::chrono::milliseconds(20));
    if (output_.find(text) != std::string::npos) break;
    int status = 0;
    if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (status_) {
      // The child may have written between the last drain and its exit, so the pipe is read once
      // more before giving up.
      drain(std::chrono::milliseconds(0));
      return output_.find(text) != std::string::npos;
    }
  }
  return true;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    drain(std::chrono::milliseconds(10));
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // An exit code of 3 gives 3; a death by SIGKILL (9) gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
  }
  drain(std::chrono::milliseconds(0));
  return status_;
}

void ChildProcess::kill(int signal) {
  ::kill(pid_, signal);
}

Environment daemon_environment(const std::filesystem::path& home,
                               const std::optional<std::string>& bus_address) {
  // Starts from nothing instead of the test's own environment; without a bus address that variable
  // is absent.
  Environment env{
      {"HOME", home.string()},
      {"XDG_DATA_HOME", (home / "data").string()},
      {"XDG_CONFIG_HOME", (home / "config").string()},
      {"XDG_RUNTIME_DIR", (home / "runtime").string()},
      {"KINROLL_LOG_STYLE", "never"},
      {"PATH", "/usr/bin:/bin"},
  };
  if (bus_address) env["DBUS_SESSION_BUS_ADDRESS"] = *bus_address;
  // The sanitizer settings of the test run reach the daemon too.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  return env;
}

std::vector<std::string> daemon_command() {
  return {KINROLL_BINARY};
}

}  // namespace kinroll::testing
