#pragma once
// Opening contacts.db and bringing its schema forward to the current version.

#include <SQLiteCpp/Database.h>

#include <cstdint>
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

// The most the write-ahead log is left holding, in bytes: the size it is cut back to once a
// checkpoint has emptied it, and the size at which a commit checkpoints at once instead of
// leaving it to the checkpoint thread. Checkpoints beside the writes keep the log near 1000 pages
// (4 MiB); only a flood of writes that outruns them (batches sent by the hundred) gets here, and
// a checkpoint of this much takes a few tenths of a second, the longest a write then waits.
inline constexpr std::int64_t kLogSizeLimit = std::int64_t{32} << 20;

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
