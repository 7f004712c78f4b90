#include "db/column_io.hpp"
#include "db/raw_contacts.hpp"
#include "db/sync_state.hpp"

namespace kinroll::db::sync_state {

std::pair<std::int64_t, std::vector<ChangedEntry>> changes_since(Connection& conn,
                                                                 std::int64_t since) {
  std::vector<ChangedEntry> entries;
  std::vector<std::size_t> missing;  // positions in `entries` of live rows without a uid
  {
    auto scan = conn.prepare(
        "SELECT _id, carddav_uid, deleted FROM raw_contacts WHERE _id IN "
        "( SELECT raw_contact_id FROM change_log WHERE counter > ?1 ) ORDER BY _id");
    scan->bind(1, since);
    while (scan->executeStep()) {
      const auto id = scan->getColumn(0).getInt64();
      auto uid = optional_text(*scan, 1);
      const bool deleted = scan->getColumn(2).getInt64() != 0;
      if (uid) {
        entries.push_back({std::move(*uid), id, deleted});
      } else if (!deleted) {
        missing.push_back(entries.size());
        entries.push_back({{}, id, false});
      }
    }
  }
  if (!missing.empty()) {
    std::vector<std::int64_t> ids;
    ids.reserve(missing.size());
    for (const auto at : missing) ids.push_back(entries[at].raw_contact_id);
    auto uids = raw_contacts::assign_carddav_uids(conn, ids);
    for (std::size_t i = 0; i < missing.size(); ++i) {
      entries[missing[i]].carddav_uid = std::move(uids[i]);
    }
  }
  return {current_counter(conn), std::move(entries)};
}

}  // namespace kinroll::db::sync_state
