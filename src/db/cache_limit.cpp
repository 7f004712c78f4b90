#include "db/cache_limit.hpp"

#include <string>

namespace kinroll::db {

namespace {

void set_cache_size(Connection& conn, std::int64_t value) {
  conn.exec(("PRAGMA cache_size = " + std::to_string(value)).c_str());
}

}  // namespace

ScopedCacheLimit::ScopedCacheLimit(Connection& conn, std::int64_t kib)
    : conn_(conn), previous_(conn.db().execAndGet("PRAGMA cache_size").getInt64()) {
  const auto page_size = conn.db().execAndGet("PRAGMA page_size").getInt64();
  const auto previous_kib = previous_ < 0 ? -previous_ : previous_ * page_size / 1024;
  if (kib < previous_kib) set_cache_size(conn_, -kib);
}

ScopedCacheLimit::~ScopedCacheLimit() {
  try {
    set_cache_size(conn_, previous_);
  } catch (...) {
    // Setting the cache size only records a number; it cannot fail on an open connection.
  }
}

}  // namespace kinroll::db
