#pragma once
// The sync_state key/value table, the change counter and the change log. Every function
// runs on a connection already held under the store lock, inside the caller's transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.hpp"

namespace kinroll::db {

enum class ChangeLogKind { Put, Delete };

// "put" or "delete", as stored in change_log.change_kind.
std::string_view change_log_kind_text(ChangeLogKind kind);

// One raw contact changed since a given counter, as a CardDAV client sees it.
struct ChangedEntry {
  std::string carddav_uid;
  std::int64_t raw_contact_id = 0;
  bool deleted = false;
  bool operator==(const ChangedEntry&) const = default;
};

}  // namespace kinroll::db

namespace kinroll::db::sync_state {

inline constexpr const char* kInsertChangeLogSql =
    "INSERT INTO change_log( counter, raw_contact_id, change_kind, happened_at ) "
    "VALUES( ?1, ?2, ?3, ?4 )";

std::optional<std::string> get(Connection& conn, const std::string& key);
void set(Connection& conn, const std::string& key, const std::string& value);

// The change counter; 0 when the key is missing or does not hold a decimal integer.
std::int64_t current_counter(Connection& conn);

// Advances the counter by one and returns the new value. Throws when the key is missing.
std::int64_t bump_counter(Connection& conn);

// Bumps the counter and appends one change_log row; returns the new counter value.
std::int64_t record_change(Connection& conn, std::int64_t raw_contact_id, ChangeLogKind kind);

// The raw contacts logged after counter `since`, by ascending id, with the current counter read
// after the scan. Deleted raw contacts that never got a CardDAV uid are left out (no client can
// have seen them); live ones without a uid get one, all in one short transaction, so this
// must not run inside another transaction.
std::pair<std::int64_t, std::vector<ChangedEntry>> changes_since(Connection& conn,
                                                                 std::int64_t since);

}  // namespace kinroll::db::sync_state
