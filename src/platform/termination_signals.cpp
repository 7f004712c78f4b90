/*
 * Turns the two signals into records read from a signalfd. The mask is set before the descriptor
 * is opened, so a signal arriving in between stays pending and is read later. The coroutine waits
 * for readiness, then takes one record.
 */
#include "platform/termination_signals.hpp"

#include <signal.h>
#include <sys/signalfd.h>

#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

#include "platform/error_chain.hpp"

namespace kinroll::platform {

namespace asio = boost::asio;

UniqueFd block_termination_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // pthread_sigmask returns its error number instead of setting errno.
  if (const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
    throw_os_error(error);
  }
  UniqueFd fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!fd) throw_os_error(errno);
  return fd;
}

asio::awaitable<std::string> next_termination_signal(asio::posix::stream_descriptor& signals) {
  for (;;) {
    co_await signals.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
    signalfd_siginfo info{};
    const auto got = ::read(signals.native_handle(), &info, sizeof info);
    if (got != static_cast<ssize_t>(sizeof info)) {
      // Nothing to read after all, or an interrupted read: wait for readiness again.
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      throw_os_error(got < 0 ? errno : EIO);
    }
    // Only the two blocked signals come through the descriptor.
    co_return info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM";
  }
}

}  // namespace kinroll::platform
