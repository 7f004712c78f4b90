/*
 * Collects the raw contacts logged after a given counter and pairs them with the current one. The
 * scan notes which live rows lack a uid; these are then given uids in one batch and filled in by
 * position. Nothing here opens a transaction, so the caller must keep other writes out between the
 * scan and the counter.
 */
#include "db/column_io.hpp"
#include "db/raw_contacts.hpp"
#include "db/sync_state.hpp"

namespace kinroll::db::sync_state {

namespace {

struct ChangeScan {
  std::vector<ChangedEntry> entries;
  std::vector<std::size_t> missing;  // positions in `entries` of live rows without a uid
};

ChangeScan scan_changes(Connection& conn, std::int64_t since) {
  ChangeScan scan;
  auto query = conn.prepare(
      "SELECT _id, carddav_uid, deleted FROM raw_contacts WHERE _id IN "
      "( SELECT raw_contact_id FROM change_log WHERE counter > ?1 ) ORDER BY _id");
  query->bind(1, since);
  while (query->executeStep()) {
    const auto id = query->getColumn(0).getInt64();
    auto uid = optional_text(*query, 1);
    const bool deleted = query->getColumn(2).getInt64() != 0;
    if (uid) {
      scan.entries.push_back({std::move(*uid), id, deleted});
    } else if (!deleted) {
      // Taken before the push, so it is the index of the entry added next. A deleted row without a
      // uid matches neither branch and is left out.
      scan.missing.push_back(scan.entries.size());
      scan.entries.push_back({{}, id, false});
    }
  }
  return scan;
}

}  // namespace

std::pair<std::int64_t, std::vector<ChangedEntry>> changes_since(Connection& conn,
                                                                 std::int64_t since) {
  auto scan = scan_changes(conn, since);
  if (!scan.missing.empty()) {
    std::vector<std::int64_t> ids;
    ids.reserve(scan.missing.size());
    for (const auto at : scan.missing) ids.push_back(scan.entries[at].raw_contact_id);
    auto uids = raw_contacts::assign_carddav_uids(conn, ids);
    // Relies on uids[i] belonging to ids[i].
    for (std::size_t i = 0; i < scan.missing.size(); ++i) {
      scan.entries[scan.missing[i]].carddav_uid = std::move(uids[i]);
    }
  }
  return {current_counter(conn), std::move(scan.entries)};
}

}  // namespace kinroll::db::sync_state
