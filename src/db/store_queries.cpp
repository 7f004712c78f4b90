/*
 * Lookups that each hold the store lock for one call into contact_queries or sync_state.
 */
#include "db/contact_store.hpp"

namespace kinroll::db {

ContactSummary ContactStore::get_contact(std::int64_t id) {
  return locked([&](Connection& conn) { return contact_queries::get_contact(conn, id); });
}

std::vector<ContactSummary> ContactStore::query_contacts(const std::string& filter) {
  return locked([&](Connection& conn) { return contact_queries::query_contacts(conn, filter); });
}

std::vector<ContactWithPhone> ContactStore::query_contacts_full(const std::string& filter) {
  return locked(
      [&](Connection& conn) { return contact_queries::query_contacts_full(conn, filter); });
}

// Not a pure read: live raw contacts without a CardDAV uid get one here. sync_state opens its own
// transaction for that, so this call must not be wrapped in in_transaction.
std::pair<std::int64_t, std::vector<ChangedEntry>> ContactStore::changes_since(std::int64_t since) {
  return locked([&](Connection& conn) { return sync_state::changes_since(conn, since); });
}

}  // namespace kinroll::db
