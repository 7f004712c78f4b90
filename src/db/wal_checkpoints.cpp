#include "db/wal_checkpoints.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "db/schema.hpp"
#include "platform/logging.hpp"

namespace kinroll::db {

struct WalCheckpoints::Checkpointer : std::enable_shared_from_this<Checkpointer> {
  Checkpointer(SQLite::Database connection, Post post_job)
      : own(std::move(connection)),
        post(std::move(post_job)),
        // A frame of the log is a page and its 24-byte header.
        limit_pages(static_cast<int>(kLogSizeLimit /
                                     (own.execAndGet("PRAGMA page_size").getInt64() + 24))) {}

  // The job asked for.
  void run() {
    std::lock_guard lock(mutex);
    // A commit from now on asks for the next one.
    asked.store(false);
    checkpoint();
  }

  // In the commit that took the log to its limit.
  void run_now() {
    std::lock_guard lock(mutex);
    checkpoint();
  }

  // Copies what the log holds back into the database, as far as no reader still needs it.
  void checkpoint() {
    const int status = sqlite3_wal_checkpoint_v2(own.getHandle(), nullptr,
                                                 SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (status != SQLITE_OK) {
      platform::logger(platform::kLogMain)
          ->warn("checkpoint of the write-ahead log failed: {}", sqlite3_errstr(status));
    }
  }

  std::mutex mutex;  // one checkpoint at a time on `own`
  SQLite::Database own;
  Post post;
  const int limit_pages;
  std::atomic<bool> asked{false};
};

WalCheckpoints::WalCheckpoints(sqlite3* writer, SQLite::Database own, Post post)
    : writer_(writer),
      checkpointer_(std::make_shared<Checkpointer>(std::move(own), std::move(post))) {
  // Replaces SQLite's automatic checkpoints, which are a hook of the same kind.
  sqlite3_wal_hook(writer_, &WalCheckpoints::on_commit, checkpointer_.get());
}

WalCheckpoints::~WalCheckpoints() {
  sqlite3_wal_autocheckpoint(writer_, kPages);
}

int WalCheckpoints::on_commit(void* context, sqlite3*, const char*, int pages) {
  auto* checkpointer = static_cast<Checkpointer*>(context);
  if (pages >= checkpointer->limit_pages) {
    try {
      checkpointer->run_now();
    } catch (const std::exception&) {
      // The next commit tries again.
    }
    return SQLITE_OK;
  }
  if (pages < kPages || checkpointer->asked.exchange(true)) return SQLITE_OK;
  try {
    checkpointer->post([shared = checkpointer->shared_from_this()] { shared->run(); });
  } catch (const std::exception&) {
    // The next commit asks again.
    checkpointer->asked.store(false);
  }
  return SQLITE_OK;
}

}  // namespace kinroll::db
