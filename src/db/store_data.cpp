/*
 * Data-row operations of the store, each run through locked() on the connection it hands over.
 * Reads pass straight to the data functions. Writes take one timestamp, then change the row and
 * log the owning raw contact inside one in_transaction step, so that a row change and its log
 * entry belong together. They also resolve the contact that the raw contact belongs to, for the
 * caller.
 */
#include "db/contact_store.hpp"
#include "db/data.hpp"
#include "platform/clock.hpp"

namespace kinroll::db {

std::pair<std::int64_t, std::int64_t> ContactStore::add_data(const model::NewDataRow& fresh) {
  return locked([&](Connection& conn) {
    const auto now = platform::now_millis();
    const auto id = in_transaction(conn, [&] {
      const auto inserted = data::insert(conn, fresh, now);
      sync_state::record_change(conn, fresh.raw_contact_id, ChangeLogKind::Put);
      return inserted;
    });
    return std::pair{id, raw_contacts::contact_id_of(conn, fresh.raw_contact_id)};
  });
}

model::DataRow ContactStore::get_data(std::int64_t id) {
  return locked([&](Connection& conn) { return data::get(conn, id); });
}

std::vector<model::DataRow> ContactStore::query_data(std::int64_t raw_contact_id,
                                                     const std::optional<std::string>& mimetype) {
  return locked([&](Connection& conn) { return data::list(conn, raw_contact_id, mimetype); });
}

std::string ContactStore::data_mimetype(std::int64_t id) {
  return locked([&](Connection& conn) { return data::mimetype_of(conn, id); });
}

std::int64_t ContactStore::update_data(std::int64_t id, const model::DataPatch& patch) {
  return locked([&](Connection& conn) {
    const auto now = platform::now_millis();
    in_transaction(conn, [&] {
      // data::update hands back the owning raw contact, since the log is kept per raw contact and
      // not per data row.
      const auto raw_contact_id = data::update(conn, id, patch, now);
      sync_state::record_change(conn, raw_contact_id, ChangeLogKind::Put);
    });
    // The id found inside the transaction is local to that lambda, so the owner is looked up
    // again, still under the lock.
    return raw_contacts::contact_id_of(conn, data::raw_contact_id_of(conn, id));
  });
}

std::int64_t ContactStore::delete_data(std::int64_t id) {
  return locked([&](Connection& conn) {
    const auto now = platform::now_millis();
    // Resolved before the delete, while the data row can still name its raw contact.
    const auto contact_id = raw_contacts::contact_id_of(conn, data::raw_contact_id_of(conn, id));
    in_transaction(conn, [&] {
      const auto raw_contact_id = data::delete_row(conn, id, now);
      // Logged as Put, not Delete: the raw contact stays and only its content has changed.
      sync_state::record_change(conn, raw_contact_id, ChangeLogKind::Put);
    });
    return contact_id;
  });
}

std::vector<std::int64_t> ContactStore::search_by_phone_number(const std::string& number) {
  return locked([&](Connection& conn) { return data::search_by_phone_number(conn, number); });
}

}  // namespace kinroll::db
