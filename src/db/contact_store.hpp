#pragma once
// ContactStore: the one SQLite connection behind the one store lock. Each store operation
// holds the lock for its whole duration; SQLite failures leave it as StoreError::Sqlite.

#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "db/connection.hpp"
#include "db/store_error.hpp"

namespace kinroll::db {

class ContactStore {
 public:
  explicit ContactStore(SQLite::Database db) : conn_(std::move(db)) {}
  ContactStore(const ContactStore&) = delete;
  ContactStore& operator=(const ContactStore&) = delete;

  // Runs `step(conn)` under the store lock; SQLite exceptions become StoreError::Sqlite.
  template <class Step>
  decltype(auto) locked(Step&& step) {
    std::lock_guard lock(mutex_);
    return translate_sqlite([&]() -> decltype(auto) { return std::forward<Step>(step)(conn_); });
  }

  // Runs `work()` in one deferred transaction on `conn`: committed when it returns, rolled
  // back when it throws.
  template <class Work>
  static decltype(auto) in_transaction(Connection& conn, Work&& work) {
    DeferredTransaction transaction(conn);
    if constexpr (std::is_void_v<decltype(work())>) {
      std::forward<Work>(work)();
      transaction.commit();
    } else {
      auto result = std::forward<Work>(work)();
      transaction.commit();
      return result;
    }
  }

  std::int64_t current_counter();

 private:
  std::mutex mutex_;
  Connection conn_;
};

using StoreHandle = std::shared_ptr<ContactStore>;

}  // namespace kinroll::db
