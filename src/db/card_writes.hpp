#pragma once
// Whole contacts written at their CardDAV resource name (carddav_uid): created there, their
// rows replaced, or soft-deleted. The same row and raw-contact writes as every other change,
// with one change-log entry each. Run on a connection held under the store lock, inside the
// caller's transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "model/data_row.hpp"

namespace kinroll::db::card_writes {

// The contact as a card gives it: its display name and its rows (their raw_contact_id is
// filled in here).
struct CardContent {
  std::optional<std::string> display_name;
  std::vector<model::NewDataRow> rows;
};

// The raw contact that holds `carddav_uid`, deleted or not.
struct Holder {
  std::int64_t raw_contact_id = 0;
  bool deleted = false;
};
std::optional<Holder> holder_of(Connection& conn, const std::string& carddav_uid);

// A new raw contact in the given account at `carddav_uid`, which no raw contact holds yet.
// Returns its raw contact id.
std::int64_t create(Connection& conn, const std::string& carddav_uid,
                    const std::string& account_type, const std::string& account_name,
                    CardContent content, std::int64_t now);

// The raw contact's name and every row replaced by the card's; a deleted one is live again.
void replace(Connection& conn, std::int64_t raw_contact_id, CardContent content, std::int64_t now);

// Soft-deletes a live raw contact; false when it is not live.
bool remove(Connection& conn, std::int64_t raw_contact_id, std::int64_t now);

// The UID a live raw contact is served with: the one its card brought, else "urn:uuid:" + its
// resource name.
std::string served_uid(Connection& conn, std::int64_t raw_contact_id,
                       const std::string& carddav_uid);

// The resource name of another live contact than `carddav_uid` that is served with the UID
// `uid`: by the UID its card brought, or, for a contact without one, "urn:uuid:" + its
// resource name.
std::optional<std::string> uid_holder(Connection& conn, const std::string& uid,
                                      const std::string& carddav_uid);

}  // namespace kinroll::db::card_writes
