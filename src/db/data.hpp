#pragma once
// Data rows: one fact (name, phone, e-mail, photo, …) about a raw contact, as generic
// columns. Every write also touches the owners: the raw contact's version and both
// updated_at values. These functions run on a connection already held under the store lock,
// inside the caller's transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "model/data_row.hpp"

namespace kinroll::db::data {

// The data4 a row with these columns is written with: the writer's own, else for a phone row
// the normalised number of its number in the connection's phone region (nothing without one).
// Every insert takes it; an update that changes a phone's number and not its data4 takes the
// new number's.
std::optional<std::string> written_normalized_number(const Connection& conn,
                                                     std::string_view mimetype,
                                                     const model::TextColumns& data);

// Inserts the row; NotFound when its raw contact is missing or soft-deleted.
std::int64_t insert(Connection& conn, const model::NewDataRow& fresh, std::int64_t now);

// The steps of insert() on their own, for a caller that knows the owner is live or touches
// the owners once for many rows (a batch): NotFound unless the raw contact exists and is not
// soft-deleted; the bare insert; `times` touches of the owners at once.
void require_live_owner(Connection& conn, std::int64_t raw_contact_id);
std::int64_t insert_row(Connection& conn, const model::NewDataRow& fresh, std::int64_t now);
void touch_owners(Connection& conn, std::int64_t raw_contact_id, std::int64_t now,
                  std::int64_t times = 1);

// The row, whatever the state of its raw contact; NotFound when there is no such row.
model::DataRow get(Connection& conn, std::int64_t id);

// The raw contact's rows in id order, only those of `mimetype` when it is given and not empty.
std::vector<model::DataRow> list(Connection& conn, std::int64_t raw_contact_id,
                                 const std::optional<std::string>& mimetype);

// Applies the patch (an empty one still bumps data_version); returns the owning raw contact.
std::int64_t update(Connection& conn, std::int64_t id, const model::DataPatch& patch,
                    std::int64_t now);

// Removes the row physically; returns the raw contact that owned it.
std::int64_t delete_row(Connection& conn, std::int64_t id, std::int64_t now);

std::int64_t raw_contact_id_of(Connection& conn, std::int64_t id);
std::string mimetype_of(Connection& conn, std::int64_t id);

// Raw contacts (deleted ones included) having a phone that is `number` as the user's region
// reads it: among the candidates whose normalised number ends with its last seven digits,
// those whose number is the same (or the same national number where one has no country code);
// only when there are none, those where one number ends the other. Extensions play no part.
// In the order of their first candidate.
std::vector<std::int64_t> search_by_phone_number(Connection& conn, std::string_view number);

}  // namespace kinroll::db::data
