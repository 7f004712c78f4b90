/*
 * Does contact writes and one listing with direct SQLite calls on statements that the constructor
 * prepares once. Each write is a transaction of its own: it changes its rows, updates the owners
 * where a data row is concerned, steps the change counter with a log row and commits. The
 * statements and their bindings are shared between calls, so calls must not overlap, and each
 * statement has to be reset before its next use.
 */
#include "floor.hpp"

#include <cstdlib>
#include <stdexcept>

#include "db/sync_state.hpp"
#include "platform/clock.hpp"

namespace bench {

namespace {

// Takes the success codes of both prepare and step. The message belongs to the connection's latest
// failure, so check() has to come before another call on the same connection.
void check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
}

}  // namespace

// db_ has to be set before the statements, because prepare() uses it. The tables must exist by now
// too, since SQLite resolves their names while preparing.
Floor::Floor(sqlite3* db)
    : db_(db),
      begin_(prepare("BEGIN DEFERRED")),
      commit_(prepare("COMMIT")),
      insert_contact_(prepare(
          "INSERT INTO contacts( display_name, created_at, updated_at ) VALUES( ?1, ?2, ?2 )")),
      insert_raw_(
          prepare("INSERT INTO raw_contacts( contact_id, account_name, account_type, display_name, "
                  "sourceid, created_at, updated_at ) VALUES( ?1, ?2, ?3, ?4, ?5, ?6, ?6 )")),
      live_raw_(prepare("SELECT _id FROM raw_contacts WHERE _id = ?1 AND deleted = 0")),
      insert_data_(prepare(
          "INSERT INTO data( raw_contact_id, mimetype, data1, data2, data3, data4, data5, data6, "
          "data7, data8, data9, data10, data11, data12, data13, data14, data15, is_primary, "
          "is_super_primary, created_at, updated_at ) VALUES( ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
          "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?20 )")),
      touch_raw_(
          prepare("UPDATE raw_contacts SET version = version + 1, updated_at = ?2 WHERE _id = ?1")),
      touch_contact_(prepare("UPDATE contacts SET updated_at = ?2 "
                             "WHERE _id = ( SELECT contact_id FROM raw_contacts WHERE _id = ?1 )")),
      data_owner_(prepare("SELECT raw_contact_id FROM data WHERE _id = ?1")),
      update_data1_(
          prepare("UPDATE data SET data1 = ?, data_version = data_version + 1, updated_at = ? "
                  "WHERE _id = ?")),
      contact_of_raw_(prepare("SELECT contact_id FROM raw_contacts WHERE _id = ?1")),
      bump_(prepare("UPDATE sync_state SET value = CAST( CAST( value AS INTEGER ) + 1 AS TEXT ) "
                    "WHERE key = 'change_counter' RETURNING value")),
      insert_log_(prepare(kinroll::db::sync_state::kInsertChangeLogSql)),
      list_contacts_full_(prepare(
          "SELECT contacts._id, contacts.display_name, contacts.photo_id, contacts.starred, "
          "p.data1, p.data2, p.data3 FROM contacts LEFT JOIN data p ON p._id = ( SELECT d._id "
          "FROM data d JOIN raw_contacts r ON r._id = d.raw_contact_id WHERE r.contact_id = "
          "contacts._id AND r.deleted = 0 AND +d.mimetype = ?2 ORDER BY d.is_super_primary DESC, "
          "d.is_primary DESC, d._id ASC LIMIT 1 ) WHERE COALESCE( contacts.display_name, '' ) "
          "LIKE ?1 COLLATE NOCASE AND EXISTS ( SELECT 1 FROM raw_contacts r WHERE r.contact_id = "
          "contacts._id AND r.deleted = 0 ) ORDER BY contacts.display_name COLLATE NOCASE")) {}

// The persistent flag tells SQLite that the statement will be kept and reused for long.
RawStatement Floor::prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  check(db_, sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr));
  return RawStatement(statement);
}

// Steps to the end and drops any rows. The reset makes the statement ready to run again but keeps
// its bindings, so callers bind anew whatever changes.
void Floor::run(sqlite3_stmt* statement) {
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
  }
  check(db_, rc);
  sqlite3_reset(statement);
}

// Returns the first column of the first row for the id and throws when there is none. The value is
// read before the reset, which ends the row; without the reset the open SELECT would hold on to
// its read.
std::int64_t Floor::select_int(sqlite3_stmt* statement, std::int64_t id) {
  sqlite3_bind_int64(statement, 1, id);
  if (sqlite3_step(statement) != SQLITE_ROW) throw std::runtime_error("row expected");
  const auto value = sqlite3_column_int64(statement, 0);
  sqlite3_reset(statement);
  return value;
}

// Raises the raw contact's version and stamps both it and its aggregated contact. The caller
// passes the time in, so these stamps equal the one on the data row.
void Floor::touch_owners(std::int64_t raw_contact_id, std::int64_t now) {
  sqlite3_bind_int64(touch_raw_.get(), 1, raw_contact_id);
  sqlite3_bind_int64(touch_raw_.get(), 2, now);
  run(touch_raw_.get());
  sqlite3_bind_int64(touch_contact_.get(), 1, raw_contact_id);
  sqlite3_bind_int64(touch_contact_.get(), 2, now);
  run(touch_contact_.get());
}

// Must run inside the caller's transaction, so that the counter step and its log row commit
// together. A stored counter of 41 comes back as the text 42, and the log row carries 42.
void Floor::record_put(std::int64_t raw_contact_id) {
  if (sqlite3_step(bump_.get()) != SQLITE_ROW) throw std::runtime_error("no counter");
  const auto counter =
      std::strtoll(reinterpret_cast<const char*>(sqlite3_column_text(bump_.get(), 0)), nullptr, 10);
  // Finishes and resets the statement that has just returned its row. The counter had to be
  // converted first, because the next step invalidates the column's text.
  run(bump_.get());
  sqlite3_bind_int64(insert_log_.get(), 1, counter);
  sqlite3_bind_int64(insert_log_.get(), 2, raw_contact_id);
  sqlite3_bind_text(insert_log_.get(), 3, "put", 3, SQLITE_STATIC);
  sqlite3_bind_int64(insert_log_.get(), 4, kinroll::platform::now_millis());
  run(insert_log_.get());
}

// The contact goes in first because the raw contact needs its id.
std::int64_t Floor::insert_raw_contact(const std::string& display_name) {
  const auto now = kinroll::platform::now_millis();
  run(begin_.get());
  sqlite3_bind_text(insert_contact_.get(), 1, display_name.data(),
                    static_cast<int>(display_name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert_contact_.get(), 2, now);
  run(insert_contact_.get());
  // Read straight after the insert, as the next insert on this connection replaces the value. The
  // same holds for raw_id below, which is taken before record_put() adds a log row.
  const auto contact_id = sqlite3_last_insert_rowid(db_);
  sqlite3_bind_int64(insert_raw_.get(), 1, contact_id);
  // Clears parameters 2 to 5, then sets 4, the display name. Account name, account type and source
  // id stay null.
  for (int i = 2; i <= 5; ++i) sqlite3_bind_null(insert_raw_.get(), i);
  sqlite3_bind_text(insert_raw_.get(), 4, display_name.data(),
                    static_cast<int>(display_name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert_raw_.get(), 6, now);
  run(insert_raw_.get());
  const auto raw_id = sqlite3_last_insert_rowid(db_);
  record_put(raw_id);
  run(commit_.get());
  return raw_id;
}

std::int64_t Floor::add_data(std::int64_t raw_contact_id, const std::string& number,
                             const std::string& normalized) {
  const auto now = kinroll::platform::now_millis();
  run(begin_.get());
  // The value is not needed: the call throws when the raw contact is missing or deleted, before
  // anything is written.
  select_int(live_raw_.get(), raw_contact_id);
  auto* insert = insert_data_.get();
  sqlite3_bind_int64(insert, 1, raw_contact_id);
  sqlite3_bind_text(insert, 2, "vnd.android.cursor.item/phone_v2", -1, SQLITE_TRANSIENT);
  // Parameter n holds data column n - 2, so 3 to 17 are data1 to data15. They are all cleared
  // first; then the number goes into data1, the type into data2 and the normalized number into
  // data4.
  for (int i = 3; i <= 17; ++i) sqlite3_bind_null(insert, i);
  sqlite3_bind_text(insert, 3, number.data(), static_cast<int>(number.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(insert, 4, "2", 1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert, 6, normalized.data(), static_cast<int>(normalized.size()),
                    SQLITE_TRANSIENT);
  sqlite3_bind_int(insert, 18, 0);
  sqlite3_bind_int(insert, 19, 0);
  sqlite3_bind_int64(insert, 20, now);
  run(insert);
  const auto id = sqlite3_last_insert_rowid(db_);
  touch_owners(raw_contact_id, now);
  record_put(raw_contact_id);
  run(commit_.get());
  // Looks up the contact after the commit and drops the result, so only the cost of the read
  // remains.
  select_int(contact_of_raw_.get(), raw_contact_id);
  return id;
}

// Returns the id of the aggregated contact, not that of the data row. An unknown id already throws
// at the owner lookup.
std::int64_t Floor::update_data(std::int64_t id, const std::string& data1) {
  const auto now = kinroll::platform::now_millis();
  run(begin_.get());
  const auto raw_contact_id = select_int(data_owner_.get(), id);
  sqlite3_bind_text(update_data1_.get(), 1, data1.data(), static_cast<int>(data1.size()),
                    SQLITE_TRANSIENT);
  sqlite3_bind_int64(update_data1_.get(), 2, now);
  sqlite3_bind_int64(update_data1_.get(), 3, id);
  run(update_data1_.get());
  // Has to be asked before touch_owners(), whose own updates would replace this count.
  if (sqlite3_changes(db_) == 0) throw std::runtime_error("row expected");
  touch_owners(raw_contact_id, now);
  record_put(raw_contact_id);
  run(commit_.get());
  // The inner lookup goes from data row to raw contact, the outer one from there to its contact.
  // Both run after the commit, outside the transaction.
  return select_int(contact_of_raw_.get(), select_int(data_owner_.get(), id));
}

}  // namespace bench

namespace bench {

// Lists every contact that has a raw contact not marked deleted, each with at most one phone row:
// super-primary before primary, then the lowest id. Returns the number of rows.
std::size_t Floor::list_contacts_full() {
  auto* list = list_contacts_full_.get();
  // The pattern matches every name, including the empty string that the query puts in place of a
  // null one.
  sqlite3_bind_text(list, 1, "%%", 2, SQLITE_STATIC);
  sqlite3_bind_text(list, 2, "vnd.android.cursor.item/phone_v2", -1, SQLITE_STATIC);
  std::size_t rows = 0;
  while (sqlite3_step(list) == SQLITE_ROW) {
    ++rows;
    // Values are fetched and dropped, so that the listing includes the cost of reading each
    // column: numbers here, text in the next loop.
    for (int column : {0, 2, 3}) sqlite3_column_int64(list, column);
    for (int column : {1, 4, 5, 6}) sqlite3_column_text(list, column);
  }
  sqlite3_reset(list);
  return rows;
}

}  // namespace bench
