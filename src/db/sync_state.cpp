/*
 * Keeps the change counter as decimal text in the sync_state table and stamps change_log rows with
 * it. record_change ties the two together: it bumps the counter, then inserts a row carrying the
 * new value on the same connection.
 */
#include "db/sync_state.hpp"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include "platform/clock.hpp"
#include "platform/decimal.hpp"

namespace kinroll::db {

std::string_view change_log_kind_text(ChangeLogKind kind) {
  return kind == ChangeLogKind::Put ? "put" : "delete";
}

}  // namespace kinroll::db

namespace kinroll::db::sync_state {

std::optional<std::string> get(Connection& conn, const std::string& key) {
  auto query = conn.prepare("SELECT value FROM sync_state WHERE key = ?1");
  query->bind(1, key);
  if (!query->executeStep()) return std::nullopt;
  return query->getColumn(0).getString();
}

void set(Connection& conn, const std::string& key, const std::string& value) {
  // An existing key is overwritten: excluded.value is the value this INSERT offered.
  auto upsert = conn.prepare(
      "INSERT INTO sync_state( key, value ) VALUES( ?1, ?2 ) "
      "ON CONFLICT( key ) DO UPDATE SET value = excluded.value");
  upsert->bind(1, key);
  upsert->bind(2, value);
  upsert->exec();
}

std::int64_t current_counter(Connection& conn) {
  const auto value = get(conn, "change_counter");
  return value ? platform::parse_i64(*value).value_or(0) : 0;
}

std::int64_t bump_counter(Connection& conn) {
  // Reading and adding happen in one statement: "41" is cast to 41, raised to 42 and stored as
  // "42", which RETURNING hands back.
  auto bump = conn.prepare(
      "UPDATE sync_state SET value = CAST( CAST( value AS INTEGER ) + 1 AS TEXT ) "
      "WHERE key = 'change_counter' RETURNING value");
  // An UPDATE does not create the key, so no returned row means that it is missing.
  if (!bump->executeStep()) {
    throw SQLite::Exception("Query returned no rows", SQLITE_ERROR);
  }
  const auto counter = platform::parse_i64(bump->getColumn(0).getString()).value_or(0);
  // Step to the end so the UPDATE is complete before the lease resets the statement.
  while (bump->executeStep()) {
  }
  return counter;
}

std::int64_t record_change(Connection& conn, std::int64_t raw_contact_id, ChangeLogKind kind) {
  // The bump has to come first, because the row carries the new value: a client that last saw 41
  // finds this change under 42.
  const auto counter = bump_counter(conn);
  auto insert = conn.prepare(kInsertChangeLogSql);
  insert->bind(1, counter);
  insert->bind(2, raw_contact_id);
  insert->bind(3, std::string(change_log_kind_text(kind)));
  insert->bind(4, platform::now_millis());
  insert->exec();
  return counter;
}

}  // namespace kinroll::db::sync_state
