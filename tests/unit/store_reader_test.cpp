// The store's readers: a long read holds no store lock, and every reader of one session sees
// one state.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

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
  {
    auto session = store_->begin_reads();
    ASSERT_EQ(session.size(), 2u);
    EXPECT_EQ(live_raw_contacts(session.reader(0)), 1);
    // Under the store lock, this write would wait until the read is over.
    auto writing = std::async(std::launch::async, [this] { return add_raw("Bob"); });
    ASSERT_EQ(writing.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the write waited for the read";
    writing.get();
    // Both readers began before the write, whichever reads first.
    EXPECT_EQ(live_raw_contacts(session.reader(1)), 1);
    EXPECT_EQ(live_raw_contacts(session.reader(0)), 1);
  }
  auto next = store_->begin_reads();
  EXPECT_EQ(live_raw_contacts(next.reader(1)), 2);
}

std::string first_name(Connection& conn) {
  auto name = conn.prepare("SELECT display_name FROM raw_contacts ORDER BY _id LIMIT 1");
  name->executeStep();
  return name->getColumn(0).getString();
}

TEST_F(StoreReaderTest, WhatPrepareWritesEveryReaderSees) {
  add_raw("Ann");
  auto session = store_->begin_reads(
      [](Connection& conn) { conn.exec("UPDATE raw_contacts SET display_name = 'Cy'"); });
  EXPECT_EQ(first_name(session.reader(0)), "Cy");
  EXPECT_EQ(first_name(session.reader(1)), "Cy");
}

TEST_F(StoreReaderTest, ReadersRefuseWrites) {
  auto session = store_->begin_reads();
  EXPECT_THROW(session.reader(1).exec("UPDATE raw_contacts SET display_name = 'x'"),
               SQLite::Exception);
}

// A session may end on another thread than the one it began on, and frees the readers then.
TEST_F(StoreReaderTest, SessionEndsOnAnotherThread) {
  auto session = store_->begin_reads();
  std::async(std::launch::async, [moved = std::move(session)]() mutable { moved = {}; }).get();
  auto again = std::async(std::launch::async, [this] { return store_->begin_reads().size(); });
  ASSERT_EQ(again.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(again.get(), 2u);
}

}  // namespace
}  // namespace kinroll::db
