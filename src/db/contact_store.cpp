#include "db/contact_store.hpp"

#include <sqlite3.h>

#include "db/sync_state.hpp"

namespace kinroll::db {

std::int64_t ContactStore::current_counter() {
  return locked([](Connection& conn) { return sync_state::current_counter(conn); });
}

void ContactStore::release_memory() {
  locked([](Connection& conn) { sqlite3_db_release_memory(conn.db().getHandle()); });
  if (reader_) {
    std::lock_guard lock(reader_mutex_);
    sqlite3_db_release_memory(reader_->db().getHandle());
  }
}

}  // namespace kinroll::db
