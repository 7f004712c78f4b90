#pragma once
// ContactStore: the one SQLite connection behind the one store lock. Each store operation
// holds the lock for its whole duration; SQLite failures leave it as StoreError::Sqlite.
// Beside it may stand a second, read-only connection for long reads (CardDAV answers over the
// whole book): in WAL mode it reads one consistent state while the store goes on writing, so
// that no store operation waits for such a read.

#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "db/connection.hpp"
#include "db/contact_queries.hpp"
#include "db/raw_contacts.hpp"
#include "db/store_error.hpp"
#include "db/sync_state.hpp"
#include "db/wal_checkpoints.hpp"
#include "model/data_row.hpp"

namespace kinroll::db {

class ContactStore {
 public:
  explicit ContactStore(SQLite::Database db, std::optional<SQLite::Database> reader = std::nullopt)
      : conn_(std::move(db)) {
    if (reader) reader_.emplace(std::move(*reader));
  }
  ContactStore(const ContactStore&) = delete;
  ContactStore& operator=(const ContactStore&) = delete;

  // Runs `step(conn)` under the store lock; SQLite exceptions become StoreError::Sqlite.
  template <class Step>
  decltype(auto) locked(Step&& step) {
    std::lock_guard lock(mutex_);
    return translate_sqlite([&]() -> decltype(auto) { return std::forward<Step>(step)(conn_); });
  }

  // As locked(), but only when the lock is free at once: nothing when another operation
  // holds it.
  template <class Step>
  auto locked_if_free(Step&& step) -> std::optional<std::invoke_result_t<Step&, Connection&>> {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return translate_sqlite([&] { return step(conn_); });
  }

  // Runs `step(conn)` on the reader connection, one reading at a time, without the store lock;
  // under the store lock on the store's own connection when there is no reader. `step` only
  // reads, and reads in one transaction for one consistent state.
  template <class Step>
  decltype(auto) reading(Step&& step) {
    if (!reader_) return locked(std::forward<Step>(step));
    std::lock_guard lock(reader_mutex_);
    return translate_sqlite([&]() -> decltype(auto) { return std::forward<Step>(step)(*reader_); });
  }

  // Frees what SQLite caches for the connections and is not in use.
  void release_memory();

  // From now on the checkpoints of the write-ahead log run as jobs of their own, on `own`,
  // given to `post`, instead of inside the commits (see WalCheckpoints).
  void checkpoint_beside_writes(SQLite::Database own, WalCheckpoints::Post post);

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

  // Raw contacts. Writes return the ids the caller announces in its change signals.
  std::pair<std::int64_t, std::int64_t> insert_raw_contact(const NewRawContact& fresh);
  RawContact get_raw_contact(std::int64_t id);
  std::int64_t update_raw_contact(std::int64_t id, const RawContactPatch& patch);
  std::int64_t delete_raw_contact(std::int64_t id);  // soft delete

  // Data rows. add_data returns (data row id, contact id); the other writes the contact id.
  std::pair<std::int64_t, std::int64_t> add_data(const model::NewDataRow& fresh);
  model::DataRow get_data(std::int64_t id);
  std::vector<model::DataRow> query_data(std::int64_t raw_contact_id,
                                         const std::optional<std::string>& mimetype);
  std::string data_mimetype(std::int64_t id);
  std::int64_t update_data(std::int64_t id, const model::DataPatch& patch);
  std::int64_t delete_data(std::int64_t id);
  std::vector<std::int64_t> search_by_phone_number(const std::string& number);

  // Aggregated contacts.
  ContactSummary get_contact(std::int64_t id);
  std::vector<ContactSummary> query_contacts(const std::string& filter);
  std::vector<ContactWithPhone> query_contacts_full(const std::string& filter);

  // The current counter and the raw contacts changed after `since`, as one snapshot.
  std::pair<std::int64_t, std::vector<ChangedEntry>> changes_since(std::int64_t since);

 private:
  std::mutex mutex_;
  Connection conn_;
  std::mutex reader_mutex_;
  std::optional<Connection> reader_;
  // Last: gone before the connection whose commits it watches.
  std::optional<WalCheckpoints> checkpoints_;
};

using StoreHandle = std::shared_ptr<ContactStore>;

}  // namespace kinroll::db
