// The drive loop: wait for what sd-bus asks for (fd readiness, its timeout), then process
// until it has nothing left to do, and wait again.
#include <fcntl.h>
#include <poll.h>
#include <time.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <utility>

#include "platform/bus_connection.hpp"
#include "platform/logging.hpp"

namespace kinroll::platform {

namespace asio = boost::asio;

namespace {

std::uint64_t monotonic_usec() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1'000;
}

}  // namespace

void BusConnection::start() {
  // A descriptor of our own: sd-bus may close its fd on disconnect while Asio still has it
  // registered, and the number could then be reused by another file.
  const int fd = check_bus(sd_bus_get_fd(bus_.get()));
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) throw BusError(errno);
  descriptor_.assign(own);
  started_ = true;
  // Messages may already be queued (read while a name was requested), so process first.
  asio::post(strand_, [self = shared_from_this()] { self->process(); });
}

void BusConnection::close() {
  asio::post(strand_, [self = shared_from_this()] {
    if (self->stopped_) return;
    self->stopped_ = true;
    self->descriptor_.cancel();
    self->timer_.cancel();
    logger(kLogMain)->debug("D-Bus connection closed");
  });
}

void BusConnection::stop_serving() {
  asio::post(strand_, [self = shared_from_this()] {
    self->refusing_ = true;
    if (self->stopped_) return;
    for (const auto& name : self->names_) {
      // Nothing waits for the bus's answer: the name is gone either way once this connection is.
      const int result =
          sd_bus_release_name_async(self->bus_.get(), nullptr, name.c_str(), nullptr, nullptr);
      if (result < 0) {
        logger(kLogMain)->debug("releasing {}: {}", name, BusError(-result).what());
      }
    }
    self->arm();
  });
}

void BusConnection::process() {
  if (stopped_) return;
  for (;;) {
    const int result = sd_bus_process(bus_.get(), nullptr);
    if (result < 0) return stop(-result);
    if (result == 0) break;
  }
  // What was written frees the budget of the replies held.
  if (admission_) admit_waiting();
  arm();
}

void BusConnection::arm() {
  if (stopped_ || !started_) return;
  const int events = sd_bus_get_events(bus_.get());
  if (events < 0) return stop(-events);
  if ((events & POLLIN) && !reading_) wait(asio::posix::descriptor_base::wait_read);
  if ((events & POLLOUT) && !writing_) wait(asio::posix::descriptor_base::wait_write);
  std::uint64_t deadline = UINT64_MAX;
  const int result = sd_bus_get_timeout(bus_.get(), &deadline);
  if (result < 0) return stop(-result);
  arm_timer(deadline);
}

void BusConnection::wait(asio::posix::descriptor_base::wait_type type) {
  const bool read = type == asio::posix::descriptor_base::wait_read;
  (read ? reading_ : writing_) = true;
  descriptor_.async_wait(type, [self = shared_from_this(), read](boost::system::error_code ec) {
    (read ? self->reading_ : self->writing_) = false;
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      logger(kLogMain)->warn("D-Bus connection wait failed: {}", ec.message());
      return self->stop(ec.value());
    }
    self->process();
  });
}

void BusConnection::arm_timer(std::uint64_t deadline_usec) {
  if (deadline_usec == timer_deadline_) return;
  timer_deadline_ = deadline_usec;
  if (deadline_usec == UINT64_MAX) {
    timer_.cancel();
    return;
  }
  // The deadline is absolute on CLOCK_MONOTONIC.
  const std::uint64_t now = monotonic_usec();
  timer_.expires_after(std::chrono::microseconds(deadline_usec > now ? deadline_usec - now : 0));
  timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (ec) return;
    self->timer_deadline_ = UINT64_MAX;
    self->process();
  });
}

void BusConnection::stop(int error) {
  if (stopped_) return;
  stopped_ = true;
  descriptor_.cancel();
  timer_.cancel();
  logger(kLogMain)->warn("D-Bus connection lost: {}", BusError(error).what());
  if (auto lost = std::exchange(on_lost_, {})) lost();
}

}  // namespace kinroll::platform
