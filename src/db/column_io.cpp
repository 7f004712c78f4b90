/*
 * Carries optional and byte values between C++ and SQLite so that an absent value and an empty one
 * stay distinct in both directions.
 */
#include "db/column_io.hpp"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

namespace kinroll::db {

void bind_optional(SQLite::Statement& statement, int index,
                   const std::optional<std::string>& text) {
  if (text) {
    statement.bind(index, *text);
  } else {
    // Binding without a value stores NULL, not empty text.
    statement.bind(index);
  }
}

void bind_bytes(SQLite::Statement& statement, int index, const model::Bytes& bytes) {
  // SQLite binds a null pointer as NULL, and an empty vector may well have one.
  static constexpr unsigned char kNoBytes = 0;
  const void* start = bytes.empty() ? static_cast<const void*>(&kNoBytes) : bytes.data();
  statement.bind(index, start, static_cast<int>(bytes.size()));
}

std::optional<std::string> optional_text(SQLite::Statement& statement, int index) {
  const auto column = statement.getColumn(index);
  // Tested before reading, because getString would turn NULL into empty text, just as getInt64
  // would turn it into 0.
  if (column.isNull()) return std::nullopt;
  return column.getString();
}

std::optional<std::int64_t> optional_int64(SQLite::Statement& statement, int index) {
  const auto column = statement.getColumn(index);
  if (column.isNull()) return std::nullopt;
  return column.getInt64();
}

std::optional<model::Bytes> optional_blob(SQLite::Statement& statement, int index) {
  const auto column = statement.getColumn(index);
  if (column.isNull()) return std::nullopt;
  // SQLite would otherwise hand out text or a number as bytes without complaint.
  if (!column.isBlob()) throw SQLite::Exception(sqlite3_errstr(SQLITE_MISMATCH), SQLITE_MISMATCH);
  const auto* start = static_cast<const std::uint8_t*>(column.getBlob());
  // For an empty BLOB the length is 0, so this gives an empty vector, not nullopt.
  return model::Bytes(start, start + column.getBytes());
}

}  // namespace kinroll::db
