/*
 * Raw contact operations under the store lock. Each write pairs its row change with a change_log
 * entry in the same in_transaction step, which is how changes_since comes to report it.
 */
#include "db/contact_store.hpp"
#include "platform/clock.hpp"

namespace kinroll::db {

std::pair<std::int64_t, std::int64_t> ContactStore::insert_raw_contact(const NewRawContact& fresh) {
  return locked([&](Connection& conn) {
    const auto now = platform::now_millis();
    return in_transaction(conn, [&] {
      const auto ids = raw_contacts::insert(conn, fresh, now);
      // The first id of the pair is the raw contact's, the one the log refers to.
      sync_state::record_change(conn, ids.first, ChangeLogKind::Put);
      return ids;
    });
  });
}

RawContact ContactStore::get_raw_contact(std::int64_t id) {
  return locked([&](Connection& conn) { return raw_contacts::get(conn, id); });
}

std::int64_t ContactStore::update_raw_contact(std::int64_t id, const RawContactPatch& patch) {
  return locked([&](Connection& conn) {
    const auto now = platform::now_millis();
    in_transaction(conn, [&] {
      raw_contacts::update(conn, id, patch, now);
      sync_state::record_change(conn, id, ChangeLogKind::Put);
    });
    return raw_contacts::contact_id_of(conn, id);
  });
}

std::int64_t ContactStore::delete_raw_contact(std::int64_t id) {
  return locked([&](Connection& conn) {
    const auto now = platform::now_millis();
    // Resolved ahead of the transaction, so the answer does not depend on what marking the row
    // leaves behind.
    const auto contact_id = raw_contacts::contact_id_of(conn, id);
    in_transaction(conn, [&] {
      // False means nothing was marked. Throwing here skips record_change, so no Delete is logged
      // for it.
      if (!raw_contacts::mark_deleted(conn, id, now)) throw StoreError::not_found();
      sync_state::record_change(conn, id, ChangeLogKind::Delete);
    });
    return contact_id;
  });
}

}  // namespace kinroll::db
