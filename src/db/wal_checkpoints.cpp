#include "db/wal_checkpoints.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/logging.hpp"

namespace kinroll::db {

struct WalCheckpoints::Checkpointer : std::enable_shared_from_this<Checkpointer> {
  Checkpointer(SQLite::Database connection, Post post_job)
      : own(std::move(connection)), post(std::move(post_job)) {}

  // Copies what the log holds back into the database, as far as no reader still needs it.
  void run() {
    std::lock_guard lock(mutex);
    // A commit from now on asks for the next one.
    asked.store(false);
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
