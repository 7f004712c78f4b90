/*
 * Binds and steps a borrowed SQLite statement, leaving it reset but not finalized when the lease
 * ends.
 */
#include "db/raw_statement.hpp"

#include <SQLiteCpp/Exception.h>

namespace kinroll::db {

RawStatementLease::~RawStatementLease() {
  // The return code only repeats a failure of the last step, which step() has already thrown.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

void RawStatementLease::bind(int index, sqlite3_int64 value) {
  const int rc = sqlite3_bind_int64(statement_, index, value);
  if (rc != SQLITE_OK) throw SQLite::Exception(sqlite3_db_handle(statement_), rc);
}

bool RawStatementLease::step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw SQLite::Exception(sqlite3_db_handle(statement_), rc);
}

}  // namespace kinroll::db
