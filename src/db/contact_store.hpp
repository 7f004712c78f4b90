#pragma once
// ContactStore: the one SQLite connection behind the one store lock. Each store operation
// holds the lock for its whole duration; SQLite failures leave it as StoreError::Sqlite.
// Beside it may stand read-only connections for long reads (CardDAV answers over the whole
// book): in WAL mode they read one consistent state while the store goes on writing, so that no
// store operation waits for such a read, and several of them can read one state side by side.

#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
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

class ContactStore;

// Read transactions on the store's readers, all begun on one state, and the right to use those
// readers, until destroyed (which may happen on any thread). Each reader is used by one thread
// at a time. Or, when the store has no readers or they were busy, a read transaction on the
// store's own connection under the store lock: that one ends on the thread it began on.
class ReadSession {
 public:
  ReadSession() = default;
  ReadSession(ReadSession&& other) noexcept;
  ReadSession& operator=(ReadSession&& other) noexcept;
  ~ReadSession();

  // How many connections read side by side.
  std::size_t size() const noexcept { return readers_.size(); }
  Connection& reader(std::size_t k) { return *readers_[k]; }
  // False for the store's own connection under the store lock.
  bool on_readers() const noexcept { return on_readers_; }

 private:
  friend class ContactStore;
  void end() noexcept;
  ContactStore* store_ = nullptr;
  std::vector<Connection*> readers_;
  bool on_readers_ = false;
};

class ContactStore {
 public:
  explicit ContactStore(SQLite::Database db, std::vector<SQLite::Database> readers = {})
      : conn_(std::move(db)) {
    for (auto& reader : readers) readers_.emplace_back(std::move(reader));
  }
  ContactStore(SQLite::Database db, SQLite::Database reader) : conn_(std::move(db)) {
    readers_.emplace_back(std::move(reader));
  }
  ContactStore(const ContactStore&) = delete;
  ContactStore& operator=(const ContactStore&) = delete;

  // Runs `step(conn)` under the store lock; SQLite exceptions become StoreError::Sqlite.
  template <class Step>
  decltype(auto) locked(Step&& step) {
    Hold hold(mutex_);
    return translate_sqlite([&]() -> decltype(auto) { return std::forward<Step>(step)(conn_); });
  }

  // As locked(), but only when the lock is free at once: nothing when another operation
  // holds it.
  template <class Step>
  auto locked_if_free(Step&& step) -> std::optional<std::invoke_result_t<Step&, Connection&>> {
    if (!mutex_.try_acquire()) return std::nullopt;
    Hold hold(mutex_, std::adopt_lock);
    return translate_sqlite([&] { return step(conn_); });
  }

  // Begins a read transaction on every reader: all on the state the store has once
  // `prepare(conn)` has run under the store lock (a write the reads must see, or nothing). The
  // store lock is held only for that: every write of the store happens under it, so no write
  // can come between the readers' transactions. One session at a time has the readers; while
  // one has them, the session is on the store's own connection under the store lock instead
  // (never waiting for the readers: whoever has them may need the caller's thread to finish).
  template <class Prepare>
  ReadSession begin_reads(Prepare&& prepare) {
    ReadSession session;
    const bool readers = !readers_.empty() && readers_free_.try_acquire();
    session.store_ = this;
    if (!readers) {
      // The store's own connection, under the store lock until the session ends.
      mutex_.acquire();
      session.readers_.push_back(&conn_);
      translate_sqlite([&] {
        prepare(conn_);
        begin_read(conn_);
      });
      return session;
    }
    session.on_readers_ = true;
    for (auto& reader : readers_) session.readers_.push_back(&reader);
    locked([&](Connection& conn) {
      prepare(conn);
      for (auto& reader : readers_) begin_read(reader);
    });
    return session;
  }
  ReadSession begin_reads() {
    return begin_reads([](Connection&) {});
  }

  // The region phone numbers are read in from now on (their normalised numbers, the search).
  // `region` is an ISO 3166 code, empty for none.
  void use_phone_region(std::string region) {
    locked([&](Connection& conn) { conn.set_phone_region(std::move(region)); });
  }

  // Frees what SQLite caches for the connections and is not in use.
  void release_memory();

  // From now on the checkpoints of the write-ahead log run as jobs of their own, on `own`,
  // given to `post`, instead of inside the commits (see WalCheckpoints).
  void checkpoint_beside_writes(SQLite::Database own, WalCheckpoints::Post post);

  // Copies the whole write-ahead log into the database and empties its file, as a clean shutdown
  // leaves them. Waits for other processes' readers up to the busy timeout. Throws StoreError.
  void truncate_log();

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
  friend class ReadSession;
  // The store lock and the readers' lock are semaphores: a read session may end on another
  // thread than the one it began on.
  using Lock = std::binary_semaphore;
  struct Hold {
    explicit Hold(Lock& lock) : lock_(lock) { lock_.acquire(); }
    Hold(Lock& lock, std::adopt_lock_t) : lock_(lock) {}
    ~Hold() { lock_.release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Lock& lock_;
  };
  // Begins a read transaction and takes its snapshot (a deferred one reads nothing until its
  // first statement).
  static void begin_read(Connection& conn);
  // Ends the session's transactions and gives back what it holds.
  void end_reads(ReadSession& session) noexcept;

  Lock mutex_{1};
  Connection conn_;
  Lock readers_free_{1};
  std::vector<Connection> readers_;
  // Last: gone before the connection whose commits it watches.
  std::optional<WalCheckpoints> checkpoints_;
};

using StoreHandle = std::shared_ptr<ContactStore>;

}  // namespace kinroll::db
