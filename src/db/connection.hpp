#pragma once
// The one SQLite connection with a cache of prepared statements, so that hot statements
// are prepared once per process instead of once per call.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <memory>
#include <string>
#include <unordered_map>

namespace kinroll::db {

// A cached statement in use; it is reset and its bindings cleared when the lease ends.
class StatementLease {
 public:
  explicit StatementLease(SQLite::Statement& statement) : statement_(&statement) {}
  ~StatementLease();
  StatementLease(const StatementLease&) = delete;
  StatementLease& operator=(const StatementLease&) = delete;

  SQLite::Statement* operator->() const { return statement_; }
  SQLite::Statement& operator*() const { return *statement_; }

 private:
  SQLite::Statement* statement_;
};

class Connection {
 public:
  explicit Connection(SQLite::Database db);

  SQLite::Database& db() { return db_; }

  // The prepared statement for `sql`, prepared on first use.
  StatementLease prepare(const std::string& sql);

  // Runs SQL without results (transaction control, schema scripts).
  void exec(const char* sql) { db_.exec(sql); }

  std::int64_t last_insert_rowid() const { return db_.getLastInsertRowid(); }

 private:
  SQLite::Database db_;
  std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> statements_;
};

// A deferred transaction that rolls back in its destructor unless committed.
class DeferredTransaction {
 public:
  explicit DeferredTransaction(Connection& conn);
  ~DeferredTransaction();
  DeferredTransaction(const DeferredTransaction&) = delete;
  DeferredTransaction& operator=(const DeferredTransaction&) = delete;

  void commit();

 private:
  Connection& conn_;
  bool open_ = true;
};

}  // namespace kinroll::db
