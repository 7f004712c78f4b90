#pragma once
// The two failures of the bus layer: the library refusing an operation (an errno), and a
// D-Bus error reply (a name and a message).

#include <systemd/sd-bus.h>

#include <stdexcept>
#include <string>

namespace kinroll::platform {

// sd-bus refused an operation. what() is the library's description of the errno alone
// ("Transport endpoint is not connected"), so callers can put their own context in front.
class BusError : public std::runtime_error {
 public:
  // `error` is a positive errno value.
  explicit BusError(int error);
  BusError(int error, const std::string& text);
  int error() const noexcept { return error_; }

 private:
  int error_;
};

// Returns `result` when it is not negative, throws BusError(-result) otherwise.
inline int check_bus(int result) {
  if (result < 0) throw BusError(-result);
  return result;
}

// A D-Bus error reply. Thrown by a method body to answer with this name and message, and by
// an outgoing call whose peer answered with an error. what() is the message.
class ErrorReply : public std::runtime_error {
 public:
  ErrorReply(std::string name, const std::string& message);
  const std::string& name() const noexcept { return name_; }

 private:
  std::string name_;
};

// Owns an sd_bus_error.
class ScopedBusError {
 public:
  ScopedBusError() = default;
  ~ScopedBusError() { sd_bus_error_free(&error_); }
  ScopedBusError(const ScopedBusError&) = delete;
  ScopedBusError& operator=(const ScopedBusError&) = delete;

  sd_bus_error* get() noexcept { return &error_; }
  const sd_bus_error* get() const noexcept { return &error_; }

 private:
  sd_bus_error error_{nullptr, nullptr, 0};
};

}  // namespace kinroll::platform
