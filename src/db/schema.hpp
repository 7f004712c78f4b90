#pragma once
// Opening contacts.db and bringing its schema forward to the current version.

#include <SQLiteCpp/Database.h>

#include <filesystem>
#include <span>

namespace kinroll::db {

struct Migration {
  int version;
  const char* script;
};

// The forward-only migrations, in ascending version order.
std::span<const Migration> migrations();

inline constexpr int kSchemaVersion = 3;

// Opens (creating if needed) the database, applies the connection settings and runs the
// migrations that the file has not seen yet. Throws SQLite::Exception on the first failure;
// migrations committed before it stay applied.
SQLite::Database open_database(const std::filesystem::path& path);

// A read-only connection to the database open_database opened (and so migrated), for the
// store's reader.
SQLite::Database open_reader(const std::filesystem::path& path);

// A connection to the same database that only checkpoints its write-ahead log.
SQLite::Database open_checkpointer(const std::filesystem::path& path);

}  // namespace kinroll::db
