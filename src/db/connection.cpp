/*
 * Keeps prepared statements for reuse and lends them out through leases that reset them
 * afterwards. Fixed texts stay cached for good, while texts built at run time go through a bounded
 * cache that drops the least recently used. Transactions run their BEGIN and COMMIT through the
 * same cache.
 */
#include "db/connection.hpp"

#include <sqlite3.h>

namespace kinroll::db {

StatementLease::~StatementLease() {
  // Reset comes first: a statement left in mid-step would keep its read open, and SQLite refuses
  // new bindings until it is reset.
  statement_->tryReset();
  try {
    statement_->clearBindings();
  } catch (...) {
    // Clearing bindings cannot fail in practice; the next use binds every parameter anyway.
  }
}

Connection::Connection(SQLite::Database db) : db_(std::move(db)) {}

// Two leases of the same text share one statement, so the first must end before the second is
// taken.
StatementLease Connection::prepare(std::string_view sql) {
  auto found = statements_.find(sql);
  if (found == statements_.end()) {
    std::string text(sql);
    auto statement = std::make_unique<SQLite::Statement>(db_, text);
    found = statements_.emplace(std::move(text), std::move(statement)).first;
  }
  // Every lease resets its statement when it ends, also when a step failed.
  return StatementLease(*found->second);
}

RawStatementLease Connection::prepare_raw(std::string_view sql) {
  auto found = raw_statements_.find(sql);
  if (found == raw_statements_.end()) {
    sqlite3_stmt* prepared = nullptr;
    // The length is passed along because a string_view need not end in a null character.
    const int rc = sqlite3_prepare_v3(db_.getHandle(), sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &prepared, nullptr);
    RawStatement statement(prepared);
    if (rc != SQLITE_OK) throw SQLite::Exception(db_.getHandle(), rc);
    found = raw_statements_.emplace(std::string(sql), std::move(statement)).first;
  }
  return RawStatementLease(found->second.get());
}

StatementLease Connection::prepare_built(const std::string& sql) {
  auto found = built_.find(sql);
  if (found != built_.end()) {
    // Splicing moves the list node without invalidating iterators, so the stored position stays
    // valid.
    built_order_.splice(built_order_.begin(), built_order_, found->second.position);
  } else {
    // Prepared before anything is evicted, so SQL that fails to compile leaves the cache as it
    // was.
    auto statement = std::make_shared<SQLite::Statement>(db_, sql);
    if (built_.size() >= kBuiltStatementCapacity) {
      // The map entry goes first, since its key is read from the list's last node. With 64 texts
      // cached, a 65th drops the one unused longest; a lease still using it keeps the statement
      // alive.
      built_.erase(built_order_.back());
      built_order_.pop_back();
    }
    built_order_.push_front(sql);
    found = built_.emplace(sql, BuiltEntry{std::move(statement), built_order_.begin()}).first;
  }
  return StatementLease(found->second.statement);
}

DeferredTransaction::DeferredTransaction(Connection& conn) : conn_(conn) {
  conn_.prepare("BEGIN DEFERRED")->exec();
}

// Autocommit is back on when SQLite has already rolled back by itself, and then there is nothing
// left to undo.
DeferredTransaction::~DeferredTransaction() {
  // A rollback that fails (SQLite may already have left the transaction) is ignored.
  if (open_ && sqlite3_get_autocommit(conn_.db().getHandle()) == 0) {
    sqlite3_exec(conn_.db().getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void DeferredTransaction::commit() {
  conn_.prepare("COMMIT")->exec();
  // Reached only when COMMIT succeeded; if it throws, the destructor still rolls back.
  open_ = false;
}

}  // namespace kinroll::db
