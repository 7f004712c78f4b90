#include "dbus/service_error.hpp"

namespace kinroll::dbus {

ServiceError ServiceError::from_store(const db::StoreError& error) {
  switch (error.kind()) {
    case db::StoreError::Kind::NotFound:
      return not_found("no such row");
    case db::StoreError::Kind::InvalidArgument:
      return invalid_argument(error.detail());
    // The store's what() text becomes the message of an Internal error.
    case db::StoreError::Kind::Sqlite:
      break;
  }
  return internal(error.what());
}

const char* ServiceError::error_name() const noexcept {
  switch (kind_) {
    case Kind::NotFound:
      return "org.quorvel.Contacts1.Error.NotFound";
    case Kind::InvalidArgument:
      return "org.quorvel.Contacts1.Error.InvalidArgument";
    case Kind::Conflict:
      return "org.quorvel.Contacts1.Error.Conflict";
    case Kind::PermissionDenied:
      return "org.quorvel.Contacts1.Error.PermissionDenied";
    case Kind::Internal:
      return "org.quorvel.Contacts1.Error.Internal";
    case Kind::LimitsExceeded:
      return "org.quorvel.Contacts1.Error.LimitsExceeded";
    case Kind::Bus:
      break;
  }
  return "org.freedesktop.DBus.Error.Failed";
}

}  // namespace kinroll::dbus
