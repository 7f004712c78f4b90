#pragma once
// The SQLite half of the batch floor: the rows an ApplyBatch of `all` ends with, written by
// this process with plain prepared sqlite3 statements in one transaction, into a fresh database
// with the daemon's schema and connection settings.

#include <SQLiteCpp/Database.h>

#include <string>
#include <vector>

#include "workload.hpp"

namespace kinroll::bench {

struct SqliteFloorTrial {
  double write_ms = 0;
  std::string rows;  // see content_of()
};

SqliteFloorTrial run_sqlite_floor(const std::vector<Person>& all);

// Everything a batch wrote but the clock readings, as one text to compare.
std::string content_of(SQLite::Database& db);

// Stops the run when the daemon and the floor wrote different rows, naming the first difference.
void require_same_rows(const std::string& daemon_rows, const std::string& floor_rows);

}  // namespace kinroll::bench
