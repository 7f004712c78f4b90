/*
 * Builds the message once, in the constructor, so that the noexcept what() only has to return a
 * pointer into text_.
 */
#include "db/store_error.hpp"

namespace kinroll::db {

StoreError::StoreError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {
  switch (kind_) {
    case Kind::NotFound:
      text_ = "not found";
      break;
    case Kind::Sqlite:
      text_ = "sqlite: " + detail_;
      break;
    case Kind::InvalidArgument:
      text_ = "invalid argument: " + detail_;
      break;
  }
}

}  // namespace kinroll::db
