#pragma once
// A prepared statement read through SQLite's C interface, for the few loops that read many
// thousands of rows at once: column access there skips the per-column object (and its shared
// reference count) that SQLiteCpp's Column costs.

#include <sqlite3.h>

#include <memory>

namespace kinroll::db {

struct RawStatementFinalize {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using RawStatement = std::unique_ptr<sqlite3_stmt, RawStatementFinalize>;

// A cached raw statement in use; reset and its bindings cleared when the lease ends.
class RawStatementLease {
 public:
  explicit RawStatementLease(sqlite3_stmt* statement) noexcept : statement_(statement) {}
  ~RawStatementLease();
  RawStatementLease(const RawStatementLease&) = delete;
  RawStatementLease& operator=(const RawStatementLease&) = delete;

  sqlite3_stmt* get() const noexcept { return statement_; }
  void bind(int index, sqlite3_int64 value);
  // True when a row is ready, false when done; a SQLite failure throws SQLite::Exception.
  bool step();

 private:
  sqlite3_stmt* statement_;
};

}  // namespace kinroll::db
