#pragma once
// Binding and reading the optional and byte-string values of store records.

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <optional>
#include <string>

#include "model/data_row.hpp"

namespace kinroll::db {

void bind_optional(SQLite::Statement& statement, int index, const std::optional<std::string>& text);

// Binds bytes as a BLOB; empty bytes stay an empty BLOB rather than turning into NULL.
void bind_bytes(SQLite::Statement& statement, int index, const model::Bytes& bytes);

std::optional<std::string> optional_text(SQLite::Statement& statement, int index);
std::optional<std::int64_t> optional_int64(SQLite::Statement& statement, int index);

// NULL gives nothing, a BLOB its bytes; any other stored type is a SQLite type error.
std::optional<model::Bytes> optional_blob(SQLite::Statement& statement, int index);

}  // namespace kinroll::db
