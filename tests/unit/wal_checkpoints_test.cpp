// Checkpoints of the write-ahead log: inside the commit that fills the log by SQLite's default,
// as jobs of their own once the store has a checkpointer, and inside the commit again once the
// log reaches its size limit.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "db/schema.hpp"
#include "model/data_fields.hpp"
#include "store_fixture.hpp"

namespace kinroll::db {
namespace {

// More than WalCheckpoints::kPages pages of 4 KiB.
constexpr std::size_t kPhotoBytes = 6 * 1024 * 1024;

class WalCheckpointsTest : public kinroll::testing::StoreTest {
 protected:
  void add_photo(std::size_t bytes = kPhotoBytes) {
    auto photo = kinroll::testing::new_row(raw_, std::string(model::kMimePhoto));
    photo.data15 = model::Bytes(bytes, std::uint8_t{0x5A});
    store_->add_data(photo);
  }
  // The photos are in the database file itself only once a checkpoint has copied them there.
  std::uintmax_t file_size() { return std::filesystem::file_size(dir_.path() / "contacts.db"); }
  std::uintmax_t log_size() { return std::filesystem::file_size(dir_.path() / "contacts.db-wal"); }

  std::int64_t raw_ = add_raw("Ann");
};

TEST_F(WalCheckpointsTest, WithoutACheckpointerTheCommitThatFillsTheLogCheckpoints) {
  add_photo();
  EXPECT_GE(file_size(), kPhotoBytes);
}

TEST_F(WalCheckpointsTest, CommitsOnlyAskForACheckpointAndTheJobRunsIt) {
  std::vector<std::function<void()>> jobs;
  store_->checkpoint_beside_writes(open_checkpointer(dir_.path() / "contacts.db"),
                                   [&jobs](std::function<void()> job) { jobs.push_back(job); });
  add_photo();
  add_photo();
  EXPECT_LT(file_size(), kPhotoBytes) << "a commit ran the checkpoint";
  ASSERT_EQ(jobs.size(), 1u) << "one checkpoint is asked for until it has run";

  jobs[0]();
  EXPECT_GE(file_size(), 2 * kPhotoBytes);
  add_photo();
  EXPECT_EQ(jobs.size(), 2u) << "once run, the next full log asks again";
  EXPECT_LT(file_size(), 3 * kPhotoBytes);
}

TEST_F(WalCheckpointsTest, ACommitPastTheLimitCheckpointsAndTheNextWriteCutsTheLogBack) {
  // Asked checkpoints that never run: the checkpoint thread has fallen behind a flood of writes.
  std::vector<std::function<void()>> jobs;
  store_->checkpoint_beside_writes(open_checkpointer(dir_.path() / "contacts.db"),
                                   [&jobs](std::function<void()> job) { jobs.push_back(job); });
  const auto limit = static_cast<std::uintmax_t>(kLogSizeLimit);
  add_photo(limit + (1 << 20));
  EXPECT_GE(file_size(), limit) << "the commit copied the log into the database";
  EXPECT_GT(log_size(), limit);

  add_raw("Bo");
  EXPECT_LE(log_size(), limit) << "the next write starts the log afresh and cuts it back";
}

}  // namespace
}  // namespace kinroll::db
