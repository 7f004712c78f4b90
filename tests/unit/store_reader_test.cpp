// The store's reader connection: a long read holds no store lock, and sees one state.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <tuple>

#include "store_fixture.hpp"

namespace kinroll::db {
namespace {

std::int64_t live_raw_contacts(Connection& conn) {
  auto count = conn.prepare("SELECT count(*) FROM raw_contacts WHERE deleted = 0");
  count->executeStep();
  return count->getColumn(0).getInt64();
}

class StoreReaderTest : public kinroll::testing::StoreTest {};

TEST_F(StoreReaderTest, WritesGoOnDuringAReadThatKeepsSeeingItsOwnState) {
  add_raw("Ann");
  std::future<std::int64_t> writing;
  const auto [before, written, during] = store_->reading([&](Connection& conn) {
    DeferredTransaction transaction(conn);
    const auto first = live_raw_contacts(conn);
    // Under the store lock, this write would wait until the read is over.
    writing = std::async(std::launch::async, [this] { return add_raw("Bob"); });
    const bool done = writing.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    const auto second = live_raw_contacts(conn);
    transaction.commit();
    return std::tuple{first, done, second};
  });
  writing.get();
  EXPECT_TRUE(written) << "the write waited for the read";
  EXPECT_EQ(before, 1);
  EXPECT_EQ(during, 1);
  EXPECT_EQ(store_->reading(live_raw_contacts), 2);
}

TEST_F(StoreReaderTest, ReaderRefusesWrites) {
  EXPECT_THROW(store_->reading([](Connection& conn) {
    conn.exec("UPDATE raw_contacts SET display_name = 'x'");
  }),
               StoreError);
}

}  // namespace
}  // namespace kinroll::db
