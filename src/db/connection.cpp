#include "db/connection.hpp"

#include <sqlite3.h>

namespace kinroll::db {

StatementLease::~StatementLease() {
  statement_->tryReset();
  try {
    statement_->clearBindings();
  } catch (...) {
    // Clearing bindings cannot fail in practice; the next use binds every parameter anyway.
  }
}

Connection::Connection(SQLite::Database db) : db_(std::move(db)) {}

StatementLease Connection::prepare(const std::string& sql) {
  auto found = statements_.find(sql);
  if (found == statements_.end()) {
    found = statements_.emplace(sql, std::make_unique<SQLite::Statement>(db_, sql)).first;
  }
  // A statement left mid-way by an earlier failure starts over.
  found->second->tryReset();
  return StatementLease(*found->second);
}

DeferredTransaction::DeferredTransaction(Connection& conn) : conn_(conn) {
  conn_.exec("BEGIN DEFERRED");
}

DeferredTransaction::~DeferredTransaction() {
  // A rollback that fails (SQLite may already have left the transaction) is ignored.
  if (open_ && sqlite3_get_autocommit(conn_.db().getHandle()) == 0) {
    sqlite3_exec(conn_.db().getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void DeferredTransaction::commit() {
  conn_.exec("COMMIT");
  open_ = false;
}

}  // namespace kinroll::db
