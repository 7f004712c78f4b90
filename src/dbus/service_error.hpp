#pragma once
// The error of every D-Bus method; it becomes an error reply named
// org.quorvel.Contacts1.Error.<Kind> with one string.

#include <exception>
#include <string>
#include <utility>

#include "db/store_error.hpp"

namespace kinroll::dbus {

class ServiceError : public std::exception {
 public:
  enum class Kind {
    NotFound,
    InvalidArgument,
    Conflict,
    PermissionDenied,
    Internal,
    LimitsExceeded,
    Bus
  };

  ServiceError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  static ServiceError not_found(std::string message) {
    return {Kind::NotFound, std::move(message)};
  }
  static ServiceError invalid_argument(std::string message) {
    return {Kind::InvalidArgument, std::move(message)};
  }
  static ServiceError internal(std::string message) { return {Kind::Internal, std::move(message)}; }

  // The only way store errors reach the bus.
  static ServiceError from_store(const db::StoreError& error);

  Kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  // org.quorvel.Contacts1.Error.<Kind>; the library's generic name for Bus.
  const char* error_name() const noexcept;

 private:
  Kind kind_;
  std::string message_;
};

}  // namespace kinroll::dbus
