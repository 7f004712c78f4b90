#pragma once
// The store's error: NotFound, Sqlite (with SQLite's message) or InvalidArgument.

#include <SQLiteCpp/Exception.h>

#include <exception>
#include <string>
#include <utility>

namespace kinroll::db {

class StoreError : public std::exception {
 public:
  enum class Kind { NotFound, Sqlite, InvalidArgument };

  static StoreError not_found() { return StoreError(Kind::NotFound, ""); }
  static StoreError sqlite(std::string message) {
    return StoreError(Kind::Sqlite, std::move(message));
  }
  static StoreError invalid_argument(std::string message) {
    return StoreError(Kind::InvalidArgument, std::move(message));
  }

  Kind kind() const noexcept { return kind_; }
  // SQLite's message, or the invalid-argument message; empty for NotFound.
  const std::string& detail() const noexcept { return detail_; }
  // "not found", "sqlite: …" or "invalid argument: …".
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  StoreError(Kind kind, std::string detail);

  Kind kind_;
  std::string detail_;
  std::string text_;
};

// Runs `step`, turning every SQLite exception it throws into StoreError::Sqlite.
template <class Step>
decltype(auto) translate_sqlite(Step&& step) {
  try {
    return std::forward<Step>(step)();
  } catch (const SQLite::Exception& e) {
    throw StoreError::sqlite(e.what());
  }
}

}  // namespace kinroll::db
