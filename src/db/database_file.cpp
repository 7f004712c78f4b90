#include "db/database_file.hpp"

#include <fcntl.h>
#include <sqlite3.h>

#include "db/schema.hpp"
#include "platform/unique_fd.hpp"

namespace kinroll::db {

namespace {

// An empty file is an empty database to SQLite. Nothing is done when anything is at `path`
// already; any other failure is left for SQLite to report in its own words.
void create_private_file(const std::filesystem::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
}

}  // namespace

SQLite::Database open_private_database(const std::filesystem::path& path) {
  create_private_file(path);
  auto db = open_database(path);
  if (sqlite3_db_readonly(db.getHandle(), "main") == 1) {
    throw SQLite::Exception(sqlite3_errstr(SQLITE_READONLY), SQLITE_READONLY);
  }
  return db;
}

}  // namespace kinroll::db
