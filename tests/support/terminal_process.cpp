/*
 * Forks a child onto the far side of a pseudo-terminal, types the input on the near side and
 * gathers output until the terminal closes or two minutes pass. The child is then reaped and its
 * end is folded into one status number.
 */
#include "terminal_process.hpp"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "exec_strings.hpp"

namespace kinroll::testing {

CtlResult run_on_terminal(const std::vector<std::string>& argv, const Environment& env,
                          const std::string& input) {
  ExecStrings exec(argv, env);

  winsize size{};
  size.ws_row = 24;
  size.ws_col = 100;
  int master = -1;
  int terminal = -1;
  if (openpty(&master, &terminal, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error("openpty failed");
  }
  // Set before the input is typed, which the terminal would otherwise echo.
  termios mode{};
  tcgetattr(terminal, &mode);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  mode.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
  tcsetattr(terminal, TCSANOW, &mode);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(master);
    // Starts a new session with the terminal as its controlling terminal and as descriptors 0, 1
    // and 2. Status 126 means this step failed, 127 that execve did.
    if (login_tty(terminal) != 0) _exit(126);
    execve(exec.argv()[0], exec.argv(), exec.envp());
    _exit(127);
  }
  // While the parent held its own copy open, the read loop would not see the terminal close when
  // the child exits.
  close(terminal);
  if (!input.empty() && write(master, input.data(), input.size()) < 0) {
    ::kill(pid, SIGKILL);
  }
  CtlResult result;
  // One deadline for the whole run: the time left is worked out anew on each pass, so steady
  // output does not extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd pfd{master, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    const auto n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    } else {
      break;  // EIO: every descriptor of the terminal's other side is closed
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal reports 128 plus its number, so the SIGKILL sent at the deadline
  // gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace kinroll::testing
