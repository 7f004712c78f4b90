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

void ContactStore::checkpoint_beside_writes(SQLite::Database own, WalCheckpoints::Post post) {
  // Under the lock: no commit runs while the hook is replaced.
  locked([&](Connection& conn) {
    checkpoints_.emplace(conn.db().getHandle(), std::move(own), std::move(post));
  });
}

}  // namespace kinroll::db
