/*
 * Keeps each raw_contacts row in step with the contacts row it belongs to, and hands out the
 * CardDAV ids under which raw contacts are found. A new row starts without such an id;
 * ensure_carddav_uid gives one row its id on demand, assign_carddav_uids does so for many, and
 * find_by_carddav_uid leads back from the id to the row. Creating and patching each write both
 * tables in separate statements, so only the caller's transaction makes them one change. Reading,
 * patching and deleting pass over rows already marked deleted, while the lookups and id functions
 * ignore that mark. Times come from the caller.
 */
#include "db/raw_contacts.hpp"

#include <algorithm>
#include <array>

#include "db/column_io.hpp"
#include "db/store_error.hpp"
#include "platform/crypto.hpp"

namespace kinroll::db::raw_contacts {

namespace {

// Call this only for a changed column: every state other than Value ends up as NULL, so an
// unchanged one would be wiped.
void bind_patch_value(SQLite::Statement& statement, int index,
                      const model::ColumnPatch<std::string>& column) {
  if (column.state == model::ColumnPatch<std::string>::State::Value) {
    statement.bind(index, column.value);
  } else {
    // Binding an index without a value stores NULL, which clears the column.
    statement.bind(index);
  }
}

}  // namespace

std::pair<std::int64_t, std::int64_t> insert(Connection& conn, const NewRawContact& fresh,
                                             std::int64_t now) {
  std::int64_t contact_id = 0;
  {
    auto insert_contact = conn.prepare(
        "INSERT INTO contacts( display_name, created_at, updated_at ) VALUES( ?1, ?2, ?2 )");
    bind_optional(*insert_contact, 1, fresh.display_name);
    insert_contact->bind(2, now);
    insert_contact->exec();
    // Read before the next INSERT, which replaces the connection's last row id; the raw contact
    // needs this one for its NOT NULL contact_id.
    contact_id = conn.last_insert_rowid();
  }
  auto insert_raw = conn.prepare(
      "INSERT INTO raw_contacts( contact_id, account_name, account_type, display_name, sourceid, "
      "created_at, updated_at ) VALUES( ?1, ?2, ?3, ?4, ?5, ?6, ?6 )");
  insert_raw->bind(1, contact_id);
  bind_optional(*insert_raw, 2, fresh.account_name);
  bind_optional(*insert_raw, 3, fresh.account_type);
  bind_optional(*insert_raw, 4, fresh.display_name);
  bind_optional(*insert_raw, 5, fresh.sourceid);
  insert_raw->bind(6, now);
  insert_raw->exec();
  return {conn.last_insert_rowid(), contact_id};
}

// The column numbers below follow the order of the SELECT list, so a column added in the middle
// shifts all those after it.
RawContact get(Connection& conn, std::int64_t id) {
  auto query = conn.prepare(
      "SELECT _id, contact_id, account_name, account_type, display_name, deleted, dirty, version, "
      "sourceid, created_at, updated_at FROM raw_contacts WHERE _id = ?1 AND deleted = 0");
  query->bind(1, id);
  if (!query->executeStep()) throw StoreError::not_found();
  RawContact row;
  row.id = query->getColumn(0).getInt64();
  row.contact_id = query->getColumn(1).getInt64();
  row.account_name = optional_text(*query, 2);
  row.account_type = optional_text(*query, 3);
  row.display_name = optional_text(*query, 4);
  row.deleted = query->getColumn(5).getInt64() != 0;
  row.dirty = query->getColumn(6).getInt64() != 0;
  row.version = query->getColumn(7).getInt64();
  row.sourceid = optional_text(*query, 8);
  row.created_at = query->getColumn(9).getInt64();
  row.updated_at = query->getColumn(10).getInt64();
  return row;
}

// The SET list and the bindings walk the same array, so the unnumbered placeholders match their
// values. A patch that sets display_name and clears sourceid gives "display_name = ?, sourceid =
// ?, version = version + 1, updated_at = ?", bound as 1 the name, 2 NULL, 3 now, 4 id. An empty
// patch still bumps the version, with now at 1 and id at 2.
void update(Connection& conn, std::int64_t id, const RawContactPatch& patch, std::int64_t now) {
  const std::array<std::pair<const char*, const model::ColumnPatch<std::string>*>, 4> columns{{
      {"account_name", &patch.account_name},
      {"account_type", &patch.account_type},
      {"display_name", &patch.display_name},
      {"sourceid", &patch.sourceid},
  }};
  std::string sql = "UPDATE raw_contacts SET ";
  for (const auto& [name, column] : columns) {
    if (column->changed()) {
      sql += name;
      sql += " = ?, ";
    }
  }
  sql += "version = version + 1, updated_at = ? WHERE _id = ? AND deleted = 0";

  {
    auto statement = conn.prepare_built(sql);
    int index = 1;
    for (const auto& column : columns) {
      if (column.second->changed()) bind_patch_value(*statement, index++, *column.second);
    }
    statement->bind(index++, now);
    statement->bind(index, id);
    // No row matched, so the id is missing or deleted; throwing here leaves the contact untouched.
    if (statement->exec() == 0) throw StoreError::not_found();
  }

  // Every aggregate holds one raw contact, so a rename of the raw contact renames the contact
  // that lists and searches show; otherwise only its time moves.
  auto touch = conn.prepare(
      patch.display_name.changed()
          ? "UPDATE contacts SET updated_at = ?2, display_name = ( SELECT display_name FROM "
            "raw_contacts WHERE _id = ?1 ) "
            "WHERE _id = ( SELECT contact_id FROM raw_contacts WHERE _id = ?1 )"
          : "UPDATE contacts SET updated_at = ?2 "
            "WHERE _id = ( SELECT contact_id FROM raw_contacts WHERE _id = ?1 )");
  // Both forms of the statement number their parameters alike. The renaming one reads the name
  // back from the row just updated, so a cleared name becomes NULL in the contact too.
  touch->bind(1, id);
  touch->bind(2, now);
  touch->exec();
}

// A repeated call matches nothing, so updated_at keeps the time of the first deletion. The version
// and the contacts row stay as they are.
bool mark_deleted(Connection& conn, std::int64_t id, std::int64_t now) {
  auto statement = conn.prepare(
      "UPDATE raw_contacts SET deleted = 1, updated_at = ?2 WHERE _id = ?1 AND deleted = 0");
  statement->bind(1, id);
  statement->bind(2, now);
  return statement->exec() != 0;
}

std::int64_t contact_id_of(Connection& conn, std::int64_t id) {
  auto query = conn.prepare("SELECT contact_id FROM raw_contacts WHERE _id = ?1");
  query->bind(1, id);
  if (!query->executeStep()) throw StoreError::not_found();
  return query->getColumn(0).getInt64();
}

std::string ensure_carddav_uid(Connection& conn, std::int64_t id) {
  DeferredTransaction transaction(conn);
  std::optional<std::string> existing;
  {
    auto query = conn.prepare("SELECT carddav_uid FROM raw_contacts WHERE _id = ?1");
    query->bind(1, id);
    if (!query->executeStep()) throw StoreError::not_found();
    existing = optional_text(*query, 0);
  }
  if (existing) {
    // Nothing was written on this path; the commit just ends the transaction that the read ran in.
    transaction.commit();
    return *existing;
  }
  auto uid = platform::uuid_v4();
  {
    auto assign = conn.prepare("UPDATE raw_contacts SET carddav_uid = ?2 WHERE _id = ?1");
    assign->bind(1, id);
    assign->bind(2, uid);
    assign->exec();
  }
  transaction.commit();
  return uid;
}

std::vector<std::string> assign_carddav_uids(Connection& conn, std::span<const std::int64_t> ids) {
  std::vector<std::string> uids;
  if (ids.empty()) return uids;
  uids.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) uids.push_back(platform::uuid_v4());
  // Handed out in ascending order along ascending ids, the new entries of the uid index land
  // side by side instead of all over it: thousands of them then touch few pages. (Clients see
  // contacts listed in id order anyway, so this order tells them nothing new.)
  std::sort(uids.begin(), uids.end());
  // Sorts positions rather than the ids themselves, so each uid can be put back where the caller
  // expects it. For ids {30, 10, 20}, by_id is {1, 2, 0}; with sorted uids u0, u1, u2 the result
  // is {u2, u0, u1}.
  std::vector<std::size_t> by_id(ids.size());
  for (std::size_t i = 0; i < by_id.size(); ++i) by_id[i] = i;
  std::sort(by_id.begin(), by_id.end(),
            [&](std::size_t a, std::size_t b) { return ids[a] < ids[b]; });
  std::vector<std::string> result(ids.size());
  DeferredTransaction transaction(conn);
  for (std::size_t rank = 0; rank < by_id.size(); ++rank) {
    const auto at = by_id[rank];
    auto assign = conn.prepare(
        "UPDATE raw_contacts SET carddav_uid = ?2 WHERE _id = ?1 AND carddav_uid IS NULL");
    assign->bind(1, ids[at]);
    assign->bind(2, uids[rank]);
    // Zero rows means the id is missing, already has a uid, or appears twice in `ids`, since its
    // first turn filled the column. One such id fails the whole call before the commit.
    if (assign->exec() == 0) throw StoreError::not_found();
    // Moved only once the UPDATE has run with it.
    result[at] = std::move(uids[rank]);
  }
  transaction.commit();
  return result;
}

// The unique index on carddav_uid allows at most one match, so the first row is the answer.
std::int64_t find_by_carddav_uid(Connection& conn, const std::string& uid) {
  auto query = conn.prepare("SELECT _id FROM raw_contacts WHERE carddav_uid = ?1");
  query->bind(1, uid);
  if (!query->executeStep()) throw StoreError::not_found();
  return query->getColumn(0).getInt64();
}

}  // namespace kinroll::db::raw_contacts
