#pragma once
// The request handler's error: NotFound (404), Db (a store failure) and Io (an
// operating-system failure), the last two answered with 500.

#include <exception>
#include <string>
#include <utility>

#include "db/store_error.hpp"

namespace kinroll::carddav {

class CardDavError : public std::exception {
 public:
  enum class Kind { NotFound, Db, Io };

  static CardDavError not_found() { return CardDavError(Kind::NotFound, "not found"); }
  static CardDavError db(const db::StoreError& cause) {
    return CardDavError(Kind::Db, std::string("db: ") + cause.what());
  }
  static CardDavError io(const std::string& cause) {
    return CardDavError(Kind::Io, "io: " + cause);
  }

  Kind kind() const noexcept { return kind_; }
  // "not found", "db: …" or "io: …".
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  CardDavError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

// Runs `step`; a store NotFound becomes NotFound, every other store error Db.
template <class Step>
decltype(auto) map_store_errors(Step&& step) {
  try {
    return std::forward<Step>(step)();
  } catch (const db::StoreError& e) {
    if (e.kind() == db::StoreError::Kind::NotFound) throw CardDavError::not_found();
    throw CardDavError::db(e);
  }
}

}  // namespace kinroll::carddav
