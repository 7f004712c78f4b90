/*
 * Writes the rows of a batch straight into SQLite, times that, and turns a database into text so
 * that two can be compared. run_sqlite_floor times write_floor on a fresh database and keeps the
 * text that content_of makes of it; require_same_rows sets that text against the one read from the
 * daemon's database. Row ids are part of the text, so write_floor has to insert in the same order
 * as the daemon.
 */
#include "sqlite_floor.hpp"

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

#include "db/schema.hpp"
#include "platform/clock.hpp"
#include "temp_dir.hpp"

namespace kinroll::bench {

namespace {

// Finalizes a statement when its RawStatement goes out of scope, which for those of write_floor is
// after the COMMIT.
struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using RawStatement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

RawStatement prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
      SQLITE_OK) {
    fail(std::string("prepare: ") + sqlite3_errmsg(db));
  }
  return RawStatement(statement);
}

void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail(std::string(sql) + ": " + sqlite3_errmsg(db));
  }
}

// The text must outlive the statement's use of it.
void bind_text(sqlite3_stmt* statement, int index, std::string_view text) {
  // The length is passed along, so the view needs no closing NUL.
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// Steps to the end and resets; bindings stay for the next use.
void run(sqlite3* db, sqlite3_stmt* statement) {
  // Starting from SQLITE_ROW makes the loop step at least once; rows that a statement returns here
  // are dropped.
  int result = SQLITE_ROW;
  while (result == SQLITE_ROW) result = sqlite3_step(statement);
  if (result != SQLITE_DONE) fail(std::string("step: ") + sqlite3_errmsg(db));
  sqlite3_reset(statement);
}

// The final rows, each written once: the raw contact already carries the version that three
// added data rows give it.
void write_floor(sqlite3* db, const std::vector<Person>& all) {
  const std::int64_t now = platform::now_millis();
  exec(db, "BEGIN DEFERRED");
  auto insert_contact = prepare(
      db, "INSERT INTO contacts( display_name, created_at, updated_at ) VALUES( ?1, ?2, ?2 )");
  auto insert_raw = prepare(
      db,
      "INSERT INTO raw_contacts( contact_id, account_type, display_name, version, created_at, "
      "updated_at ) VALUES( ?1, 'org.quorvel.local', ?2, 4, ?3, ?3 )");
  auto insert_data =
      prepare(db,
              "INSERT INTO data( raw_contact_id, mimetype, data1, data2, data3, "
              "data4, created_at, updated_at ) VALUES( ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7 )");
  auto bump = prepare(db,
                      "UPDATE sync_state SET value = CAST( CAST( value AS INTEGER ) + 1 AS TEXT ) "
                      "WHERE key = 'change_counter' RETURNING value");
  auto insert_log = prepare(db,
                            "INSERT INTO change_log( counter, raw_contact_id, change_kind, "
                            "happened_at ) VALUES( ?1, ?2, 'put', ?3 )");
  // These bindings survive the reset in run(), so the timestamps are bound once for all rows.
  sqlite3_bind_int64(insert_contact.get(), 2, now);
  sqlite3_bind_int64(insert_raw.get(), 3, now);
  sqlite3_bind_int64(insert_data.get(), 7, now);

  std::vector<std::int64_t> raw_ids;
  raw_ids.reserve(all.size());
  for (const auto& person : all) {
    bind_text(insert_contact.get(), 1, person.display);
    run(db, insert_contact.get());
    // The contact's id has to be taken before insert_raw runs, because that insert replaces the
    // last rowid.
    sqlite3_bind_int64(insert_raw.get(), 1, sqlite3_last_insert_rowid(db));
    bind_text(insert_raw.get(), 2, person.display);
    run(db, insert_raw.get());
    const auto raw_id = sqlite3_last_insert_rowid(db);
    raw_ids.push_back(raw_id);

    // One statement writes all three data rows. Parameters 3 to 6 are data1 to data4, and each row
    // must set all of them, since a value left alone carries over from the row before.
    sqlite3_stmt* data = insert_data.get();
    sqlite3_bind_int64(data, 1, raw_id);
    bind_text(data, 2, kNameMime);
    bind_text(data, 3, person.display);
    bind_text(data, 4, person.given);
    bind_text(data, 5, person.family);
    sqlite3_bind_null(data, 6);
    run(db, data);
    bind_text(data, 2, kPhoneMime);
    bind_text(data, 3, person.number);
    bind_text(data, 4, "2");
    // Parameter 5 still holds the family name from the name row; without the null it would become
    // data3 of the phone row.
    sqlite3_bind_null(data, 5);
    bind_text(data, 6, person.normalized);
    run(db, data);
    bind_text(data, 2, kEmailMime);
    bind_text(data, 3, person.email);
    bind_text(data, 4, "1");
    sqlite3_bind_null(data, 5);
    // Clears the normalized number that the phone row left in data4.
    sqlite3_bind_null(data, 6);
    run(db, data);
  }

  // RETURNING hands out the new value on the first step. It must be read before run() finishes and
  // resets the statement, as the column is gone after that.
  if (sqlite3_step(bump.get()) != SQLITE_ROW) fail("counter bump returned nothing");
  const auto counter = sqlite3_column_int64(bump.get(), 0);
  run(db, bump.get());
  sqlite3_bind_int64(insert_log.get(), 1, counter);
  sqlite3_bind_int64(insert_log.get(), 3, platform::now_millis());
  // The counter rises once per batch, not once per contact: if it was 41, every log row of this
  // batch carries 42.
  for (const auto raw_id : raw_ids) {
    sqlite3_bind_int64(insert_log.get(), 2, raw_id);
    run(db, insert_log.get());
  }
  exec(db, "COMMIT");
}

}  // namespace

// The database is opened, with its schema, before the clock starts, and its rows are read back
// after it stops, so write_ms covers the transaction from BEGIN to COMMIT. The directory is
// declared before the database so that the database closes first.
SqliteFloorTrial run_sqlite_floor(const std::vector<Person>& all) {
  kinroll::testing::TempDir dir;
  auto db = db::open_database(dir.path() / "contacts.db");
  SqliteFloorTrial trial;
  const auto begin = Clock::now();
  write_floor(db.getHandle(), all);
  trial.write_ms = millis_since(begin);
  trial.rows = content_of(db);
  return trial;
}

void require_same_rows(const std::string& daemon_rows, const std::string& floor_rows) {
  if (daemon_rows == floor_rows) return;
  // The form with both end iterators stops at the end of the shorter text, so the two may differ
  // in length.
  const auto at =
      std::mismatch(daemon_rows.begin(), daemon_rows.end(), floor_rows.begin(), floor_rows.end())
          .first;
  const auto line_start =
      daemon_rows.rfind('\n', static_cast<std::size_t>(at - daemon_rows.begin()));
  // With no line break before the difference, it lies in the first line, which starts at 0.
  const auto from = line_start == std::string::npos ? 0 : line_start + 1;
  fail("the daemon's rows differ from the floor's, first at:\n  daemon " +
       daemon_rows.substr(from, daemon_rows.find('\n', from) - from) + "\n  floor  " +
       floor_rows.substr(from, floor_rows.find('\n', from) - from));
}

std::string content_of(SQLite::Database& db) {
  // The timestamp columns are left out because two runs never share them. The order by _id makes
  // the text depend on the order of the inserts.
  static constexpr const char* kQueries[] = {
      "SELECT _id, display_name, photo_id, times_contacted, starred FROM contacts ORDER BY _id",
      "SELECT _id, contact_id, account_name, account_type, display_name, deleted, dirty, "
      "version, sourceid FROM raw_contacts ORDER BY _id",
      "SELECT _id, raw_contact_id, mimetype, data1, data2, data3, data4, data5, data15, "
      "is_primary, is_super_primary, data_version FROM data ORDER BY _id",
      "SELECT counter, raw_contact_id, change_kind FROM change_log ORDER BY _id",
      "SELECT value FROM sync_state WHERE key = 'change_counter'",
  };
  std::string text;
  for (const char* sql : kQueries) {
    SQLite::Statement query(db, sql);
    while (query.executeStep()) {
      for (int i = 0; i < query.getColumnCount(); ++i) {
        const auto column = query.getColumn(i);
        // A null is spelled out so that it differs from an empty string. A log row with counter 5
        // and raw contact 12 becomes "5|12|put|".
        text += column.isNull() ? "NULL" : column.getString();
        text += '|';
      }
      text += '\n';
    }
    // Closes each query's rows, so that the tables stay apart in the text.
    text += "--\n";
  }
  return text;
}

}  // namespace kinroll::bench
