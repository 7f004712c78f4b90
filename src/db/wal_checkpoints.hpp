#pragma once
// Checkpoints of the write-ahead log, run beside the writes instead of inside them. SQLite's
// own automatic checkpoint runs in the commit that takes the log past its threshold, under the
// store lock: a write that came right after a long read copied every page written during that
// read back into the database and waited for it to reach the disk (up to 0.3 s for one D-Bus
// write after a whole-book answer at 50,000 contacts). Here a commit only notes the log's size,
// and the checkpoint runs as a job of its own, on a connection of its own. Unless the log has
// reached its size limit (kLogSizeLimit): a flood of writes outruns the jobs, and the log would
// grow with every write, so the commit that takes it there checkpoints before it returns.

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <functional>
#include <memory>

namespace kinroll::db {

class WalCheckpoints {
 public:
  // SQLite's default threshold of automatic checkpoints, in pages of the log.
  static constexpr int kPages = 1000;

  // Runs a job elsewhere (on the blocking pool); may throw when it cannot.
  using Post = std::function<void(std::function<void()>)>;

  // Takes the checkpoints of `writer` over: a commit that leaves the log at kPages or more asks
  // `post` for a passive checkpoint on `own`, one asked at a time; one that leaves it at the size
  // limit or more runs that checkpoint itself (after the one running, if any), so that the next
  // write starts the log afresh and cuts its file back to the limit. `writer` must outlive this,
  // and nothing may commit on it while this is made or destroyed.
  WalCheckpoints(sqlite3* writer, SQLite::Database own, Post post);
  // Gives `writer` SQLite's automatic checkpoints back.
  ~WalCheckpoints();
  WalCheckpoints(const WalCheckpoints&) = delete;
  WalCheckpoints& operator=(const WalCheckpoints&) = delete;

 private:
  struct Checkpointer;
  static int on_commit(void* context, sqlite3* db, const char* name, int pages);

  sqlite3* writer_;
  // Shared with the jobs asked for, which may run after this is gone.
  std::shared_ptr<Checkpointer> checkpointer_;
};

}  // namespace kinroll::db
