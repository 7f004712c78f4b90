#pragma once
// The one SQLite connection with a cache of prepared statements, so that hot statements
// are prepared once per process instead of once per call.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "db/raw_statement.hpp"
#include "phone/phone_numbers.hpp"

namespace kinroll::db {

// A cached statement in use; it is reset and its bindings cleared when the lease ends.
class StatementLease {
 public:
  explicit StatementLease(SQLite::Statement& statement) : statement_(&statement) {}
  // Keeps `owner` alive for the lease, so that evicting it from a cache cannot free it early.
  explicit StatementLease(std::shared_ptr<SQLite::Statement> owner)
      : statement_(owner.get()), owner_(std::move(owner)) {}
  ~StatementLease();
  StatementLease(const StatementLease&) = delete;
  StatementLease& operator=(const StatementLease&) = delete;

  SQLite::Statement* operator->() const { return statement_; }
  SQLite::Statement& operator*() const { return *statement_; }

 private:
  SQLite::Statement* statement_;
  std::shared_ptr<SQLite::Statement> owner_;
};

class Connection {
 public:
  // How many statements built at run time stay prepared; the least recently used goes first.
  static constexpr std::size_t kBuiltStatementCapacity = 64;

  explicit Connection(SQLite::Database db);

  SQLite::Database& db() { return db_; }

  // The prepared statement for `sql`, prepared on first use and kept for the connection's
  // life. Only for fixed statement texts: the cache never shrinks.
  StatementLease prepare(std::string_view sql);

  // The prepared statement for SQL assembled at run time (patch UPDATEs), from a cache of at
  // most kBuiltStatementCapacity entries.
  StatementLease prepare_built(const std::string& sql);

  // The cached statement for `sql` as a raw SQLite statement; only for fixed statement texts.
  RawStatementLease prepare_raw(std::string_view sql);

  std::size_t built_statement_count() const { return built_.size(); }

  // Runs SQL without results (schema scripts).
  void exec(const char* sql) { db_.exec(sql); }

  std::int64_t last_insert_rowid() const { return db_.getLastInsertRowid(); }

  // How the phone numbers written and searched on this connection are read: in the user's
  // region (an ISO 3166 code, empty for none), none until it is set.
  const phone::PhoneNumbers& phone_numbers() const { return phone_numbers_; }
  void set_phone_region(std::string region) {
    phone_numbers_ = phone::PhoneNumbers(std::move(region));
  }

 private:
  struct SqlHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view sql) const noexcept {
      return std::hash<std::string_view>{}(sql);
    }
  };
  using BuiltOrder = std::list<std::string>;
  struct BuiltEntry {
    std::shared_ptr<SQLite::Statement> statement;
    BuiltOrder::iterator position;
  };

  SQLite::Database db_;
  std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>, SqlHash, std::equal_to<>>
      statements_;
  std::unordered_map<std::string, RawStatement, SqlHash, std::equal_to<>> raw_statements_;
  BuiltOrder built_order_;  // most recently used first
  std::unordered_map<std::string, BuiltEntry> built_;
  phone::PhoneNumbers phone_numbers_;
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
