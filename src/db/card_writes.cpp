/*
 * Writes, replaces and removes contacts, and answers which UID a contact is served with. create
 * and replace both end in insert_rows followed by one Put entry in the change log; remove adds a
 * Delete entry only when a contact was marked. served_uid and uid_holder draw on the same two
 * sources in opposite directions, from contact to UID and from UID to contact, so a change to one
 * needs a matching change in the other.
 */
#include "db/card_writes.hpp"

#include "db/data.hpp"
#include "db/raw_contacts.hpp"
#include "db/store_error.hpp"
#include "db/sync_state.hpp"

namespace kinroll::db::card_writes {

namespace {

// Stands before the resource name in the UID of a contact that brought none; served_uid adds it
// and uid_holder cuts it off.
constexpr std::string_view kUrnPrefix = "urn:uuid:";

void insert_rows(Connection& conn, std::int64_t raw_contact_id,
                 std::vector<model::NewDataRow>& rows, std::int64_t now) {
  for (auto& row : rows) {
    // Whatever id a row came with is overwritten, so all of them land at this contact.
    row.raw_contact_id = raw_contact_id;
    data::insert_row(conn, row, now);
  }
  if (!rows.empty()) data::touch_owners(conn, raw_contact_id, now);
}

}  // namespace

// Deleted contacts are found too, so a caller can tell a name to revive through replace from one
// that is free for create.
std::optional<Holder> holder_of(Connection& conn, const std::string& carddav_uid) {
  auto query = conn.prepare("SELECT _id, deleted FROM raw_contacts WHERE carddav_uid = ?1");
  query->bind(1, carddav_uid);
  if (!query->executeStep()) return std::nullopt;
  return Holder{query->getColumn(0).getInt64(), query->getColumn(1).getInt64() != 0};
}

std::int64_t create(Connection& conn, const std::string& carddav_uid,
                    const std::string& account_type, const std::string& account_name,
                    CardContent content, std::int64_t now) {
  const auto raw_id = raw_contacts::insert(conn,
                                           {.account_name = account_name,
                                            .account_type = account_type,
                                            .display_name = std::move(content.display_name)},
                                           now)
                          .first;
  {
    // The insert above is not given the resource name, so it is set in a second step, with the id
    // that insert returned.
    auto assign = conn.prepare("UPDATE raw_contacts SET carddav_uid = ?2 WHERE _id = ?1");
    assign->bind(1, raw_id);
    assign->bind(2, carddav_uid);
    assign->exec();
  }
  insert_rows(conn, raw_id, content.rows, now);
  sync_state::record_change(conn, raw_id, ChangeLogKind::Put);
  return raw_id;
}

void replace(Connection& conn, std::int64_t raw_contact_id, CardContent content, std::int64_t now) {
  {
    // A resource written again after a delete is the same resource, live again.
    auto revive = conn.prepare("UPDATE raw_contacts SET deleted = 0 WHERE _id = ?1");
    revive->bind(1, raw_contact_id);
    revive->exec();
  }
  RawContactPatch patch;
  // A card without a name writes null, so the old name does not outlive the card it came from.
  patch.display_name = content.display_name
                           ? model::ColumnPatch<std::string>::set(std::move(*content.display_name))
                           : model::ColumnPatch<std::string>::null();
  raw_contacts::update(conn, raw_contact_id, patch, now);
  {
    // Has to come before insert_rows, or it would delete the new rows as well.
    auto clear = conn.prepare("DELETE FROM data WHERE raw_contact_id = ?1");
    clear->bind(1, raw_contact_id);
    clear->exec();
  }
  insert_rows(conn, raw_contact_id, content.rows, now);
  sync_state::record_change(conn, raw_contact_id, ChangeLogKind::Put);
}

bool remove(Connection& conn, std::int64_t raw_contact_id, std::int64_t now) {
  if (!raw_contacts::mark_deleted(conn, raw_contact_id, now)) return false;
  sync_state::record_change(conn, raw_contact_id, ChangeLogKind::Delete);
  return true;
}

std::string served_uid(Connection& conn, std::int64_t raw_contact_id,
                       const std::string& carddav_uid) {
  // With more than one UID row the lowest _id wins, so the choice does not depend on the order of
  // the scan.
  auto kept = conn.prepare(
      "SELECT data4 FROM data WHERE raw_contact_id = ?1 AND "
      "mimetype = 'vnd.quorvel.cursor.item/vcard_property' AND data2 = 'UID' ORDER BY _id LIMIT 1");
  kept->bind(1, raw_contact_id);
  if (kept->executeStep()) return kept->getColumn(0).getString();
  return std::string(kUrnPrefix) + carddav_uid;
}

std::optional<std::string> uid_holder(Connection& conn, const std::string& uid,
                                      const std::string& carddav_uid) {
  {
    // The terms of idx_data_vcard_uid, written out so that the planner uses it.
    auto kept = conn.prepare(
        "SELECT r.carddav_uid FROM data d JOIN raw_contacts r ON r._id = d.raw_contact_id "
        "WHERE d.mimetype = 'vnd.quorvel.cursor.item/vcard_property' AND d.data2 = 'UID' "
        "AND d.data4 = ?1 AND r.deleted = 0 AND r.carddav_uid IS NOT NULL "
        "AND r.carddav_uid <> ?2 LIMIT 1");
    kept->bind(1, uid);
    kept->bind(2, carddav_uid);
    if (kept->executeStep()) return kept->getColumn(0).getString();
  }
  // Only a UID with the prefix can come from a resource name: "urn:uuid:abc" leads to a look-up of
  // "abc".
  if (!uid.starts_with(kUrnPrefix)) return std::nullopt;
  // NOT EXISTS leaves out a contact that has a UID row of its own, since it is served with that
  // one instead.
  auto served = conn.prepare(
      "SELECT r.carddav_uid FROM raw_contacts r WHERE r.carddav_uid = ?1 AND r.deleted = 0 "
      "AND r.carddav_uid <> ?2 AND NOT EXISTS ( SELECT 1 FROM data d WHERE d.raw_contact_id = "
      "r._id AND d.mimetype = 'vnd.quorvel.cursor.item/vcard_property' AND d.data2 = 'UID' )");
  served->bind(1, uid.substr(kUrnPrefix.size()));
  served->bind(2, carddav_uid);
  if (served->executeStep()) return served->getColumn(0).getString();
  return std::nullopt;
}

}  // namespace kinroll::db::card_writes
