#include <algorithm>

#include "db/column_io.hpp"
#include "db/raw_contacts.hpp"
#include "db/sync_state.hpp"

namespace kinroll::db::sync_state {

std::pair<std::int64_t, std::vector<ChangedEntry>> changes_since(Connection& conn,
                                                                 std::int64_t since) {
  std::vector<std::int64_t> ids;
  {
    auto scan = conn.prepare("SELECT raw_contact_id FROM change_log WHERE counter > ?1");
    scan->bind(1, since);
    while (scan->executeStep()) ids.push_back(scan->getColumn(0).getInt64());
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  std::vector<ChangedEntry> entries;
  entries.reserve(ids.size());
  for (const auto id : ids) {
    std::optional<std::string> uid;
    bool deleted = false;
    {
      auto lookup = conn.prepare("SELECT carddav_uid, deleted FROM raw_contacts WHERE _id = ?1");
      lookup->bind(1, id);
      if (!lookup->executeStep()) continue;
      uid = optional_text(*lookup, 0);
      deleted = lookup->getColumn(1).getInt64() != 0;
    }
    if (uid) {
      entries.push_back({std::move(*uid), id, deleted});
    } else if (!deleted) {
      entries.push_back({raw_contacts::ensure_carddav_uid(conn, id), id, false});
    }
  }
  return {current_counter(conn), std::move(entries)};
}

}  // namespace kinroll::db::sync_state
