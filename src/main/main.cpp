#include <csignal>

#include "main/startup.hpp"

int main() {
  // A write to a closed connection must fail with an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  return kinroll::run_daemon();
}
