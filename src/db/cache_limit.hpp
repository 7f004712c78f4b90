#pragma once
// A smaller page cache for the length of one big write. Inside a large transaction SQLite
// fills its whole cache with dirty pages before spilling any to the log, so the cache that
// keeps whole-book reads fast would otherwise be held full of pages written once.

#include <cstdint>

#include "db/connection.hpp"

namespace kinroll::db {

class ScopedCacheLimit {
 public:
  // Lowers the cache to at most `kib` KiB (never raises it); the old size comes back at the end.
  ScopedCacheLimit(Connection& conn, std::int64_t kib);
  ~ScopedCacheLimit();
  ScopedCacheLimit(const ScopedCacheLimit&) = delete;
  ScopedCacheLimit& operator=(const ScopedCacheLimit&) = delete;

 private:
  Connection& conn_;
  std::int64_t previous_;  // as PRAGMA cache_size gives it: pages, or KiB when negative
};

}  // namespace kinroll::db
