#pragma once
// Raw contacts: one person as known to one source, each owning its own aggregate. These
// functions run on a connection already held under the store lock, inside the caller's
// transaction (except ensure_carddav_uid, which runs its own).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "db/connection.hpp"
#include "model/data_row.hpp"

namespace kinroll::db {

// Absent fields are stored as NULL.
struct NewRawContact {
  std::optional<std::string> account_name{};
  std::optional<std::string> account_type{};
  std::optional<std::string> display_name{};
  std::optional<std::string> sourceid{};
};

struct RawContactPatch {
  model::ColumnPatch<std::string> account_name{};
  model::ColumnPatch<std::string> account_type{};
  model::ColumnPatch<std::string> display_name{};
  model::ColumnPatch<std::string> sourceid{};
};

struct RawContact {
  std::int64_t id = 0;
  std::int64_t contact_id = 0;
  std::optional<std::string> account_name;
  std::optional<std::string> account_type;
  std::optional<std::string> display_name;
  bool deleted = false;
  bool dirty = false;
  std::int64_t version = 0;
  std::optional<std::string> sourceid;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

}  // namespace kinroll::db

namespace kinroll::db::raw_contacts {

// Creates the raw contact and its own aggregate; returns (raw contact id, contact id).
std::pair<std::int64_t, std::int64_t> insert(Connection& conn, const NewRawContact& fresh,
                                             std::int64_t now);

// The raw contact, if it exists and is not deleted; NotFound otherwise.
RawContact get(Connection& conn, std::int64_t id);

// Applies the patch to a non-deleted raw contact, bumping its version and both updated_at
// values; NotFound when there is no such raw contact.
void update(Connection& conn, std::int64_t id, const RawContactPatch& patch, std::int64_t now);

// Soft-deletes a non-deleted raw contact; false when it is missing or already deleted.
bool mark_deleted(Connection& conn, std::int64_t id, std::int64_t now);

// The owning contact id, deleted or not; NotFound when there is no such row.
std::int64_t contact_id_of(Connection& conn, std::int64_t id);

// The raw contact's CardDAV resource id, assigned on first use in a short transaction of its
// own (so never call it inside another). Not a change: counter, version and updated_at stay.
// Works on deleted rows; NotFound when there is no such row.
std::string ensure_carddav_uid(Connection& conn, std::int64_t id);

// Assigns a new CardDAV resource id to each of `ids` (rows known to have none) in one short
// transaction of its own, so that listing a never-served address book costs one commit, not
// one per contact. Returns the new ids in the order of `ids`.
std::vector<std::string> assign_carddav_uids(Connection& conn, std::span<const std::int64_t> ids);

// The raw contact with this CardDAV resource id, deleted or not; NotFound when there is none.
std::int64_t find_by_carddav_uid(Connection& conn, const std::string& uid);

}  // namespace kinroll::db::raw_contacts
