/*
 * Looks after the store's connections and the life cycle of read sessions. begin_read opens a
 * transaction on one connection, a ReadSession carries the claim on the readers or on the store
 * lock, and end_reads rolls back and gives that claim up, once per session.
 */
#include "db/contact_store.hpp"

#include <sqlite3.h>

#include <utility>

#include "db/sync_state.hpp"

namespace kinroll::db {

std::int64_t ContactStore::current_counter() {
  return locked([](Connection& conn) { return sync_state::current_counter(conn); });
}

void ContactStore::release_memory() {
  locked([](Connection& conn) { sqlite3_db_release_memory(conn.db().getHandle()); });
  // The store lock is released by now, so the two locks are never held together here.
  Hold hold(readers_free_);
  for (auto& reader : readers_) sqlite3_db_release_memory(reader.db().getHandle());
}

void ContactStore::begin_read(Connection& conn) {
  conn.exec("BEGIN DEFERRED");
  try {
    conn.db().execAndGet("SELECT count(*) FROM sqlite_master");
  } catch (...) {
    conn.exec("ROLLBACK");
    throw;
  }
}

void ContactStore::end_reads(ReadSession& session) noexcept {
  // A session whose start threw may list connections without an open transaction; their ROLLBACK
  // fails and is ignored. The lock is released last, so its next holder finds none left open.
  for (auto* reader : session.readers_) {
    // A read transaction has nothing to keep; ending it cannot fail in a way worth reporting.
    sqlite3_exec(reader->db().getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  if (session.on_readers_) {
    readers_free_.release();
  } else {
    mutex_.release();
  }
}

ReadSession::ReadSession(ReadSession&& other) noexcept
    : store_(std::exchange(other.store_, nullptr)),
      readers_(std::move(other.readers_)),
      on_readers_(other.on_readers_) {}

ReadSession& ReadSession::operator=(ReadSession&& other) noexcept {
  if (this != &other) {
    end();
    store_ = std::exchange(other.store_, nullptr);
    readers_ = std::move(other.readers_);
    on_readers_ = other.on_readers_;
  }
  return *this;
}

ReadSession::~ReadSession() {
  end();
}

void ReadSession::end() noexcept {
  // Clearing store_ first means a moved-from or ended session releases nothing. readers_ is
  // cleared afterwards because end_reads walks it.
  if (store_) std::exchange(store_, nullptr)->end_reads(*this);
  readers_.clear();
}

void ContactStore::checkpoint_beside_writes(SQLite::Database own, WalCheckpoints::Post post) {
  // Under the lock: no commit runs while the hook is replaced.
  locked([&](Connection& conn) {
    checkpoints_.emplace(conn.db().getHandle(), std::move(own), std::move(post));
  });
}

void ContactStore::truncate_log() {
  locked([](Connection& conn) {
    auto* handle = conn.db().getHandle();
    const int status =
        sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    // Thrown inside locked(), which turns it into a StoreError.
    if (status != SQLITE_OK) throw SQLite::Exception(handle, status);
  });
}

}  // namespace kinroll::db
