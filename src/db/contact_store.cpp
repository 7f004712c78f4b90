#include "db/contact_store.hpp"

#include "db/sync_state.hpp"

namespace kinroll::db {

std::int64_t ContactStore::current_counter() {
  return locked([](Connection& conn) { return sync_state::current_counter(conn); });
}

}  // namespace kinroll::db
