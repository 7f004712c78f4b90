/*
 * Checks the statement cache of a database connection: how many built statements it keeps, what
 * happens to a leased one that is pushed out, and what a finished lease leaves behind. Each test
 * opens a database in its own temporary directory.
 */
#include "db/connection.hpp"

#include <gtest/gtest.h>

#include <string>

#include "db/schema.hpp"
#include "temp_dir.hpp"

namespace kinroll::db {
namespace {

class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest() : conn_(open_database(dir_.path() / "contacts.db")) {}

  // Declared before conn_, so the directory exists when the database is opened and outlives the
  // connection.
  kinroll::testing::TempDir dir_;
  Connection conn_;
};

std::string select_number(std::size_t n) {
  return "SELECT " + std::to_string(n);
}

TEST_F(ConnectionTest, BuiltStatementsStayWithinTheCacheCapacity) {
  const auto capacity = Connection::kBuiltStatementCapacity;
  for (std::size_t n = 0; n < 3 * capacity; ++n) {
    auto statement = conn_.prepare_built(select_number(n));
    ASSERT_TRUE(statement->executeStep());
    EXPECT_EQ(statement->getColumn(0).getInt64(), static_cast<std::int64_t>(n));
  }
  EXPECT_EQ(conn_.built_statement_count(), capacity);

  // A recently used statement is kept; reusing it does not grow the cache.
  auto again = conn_.prepare_built(select_number(3 * capacity - 1));
  ASSERT_TRUE(again->executeStep());
  EXPECT_EQ(conn_.built_statement_count(), capacity);
}

TEST_F(ConnectionTest, StatementEvictedWhileLeasedStaysUsable) {
  auto held = conn_.prepare_built("SELECT 'held'");
  for (std::size_t n = 0; n < 2 * Connection::kBuiltStatementCapacity; ++n) {
    // Each of these leases ends at once, so twice the capacity of newer statements pushes the held
    // one out of the cache.
    conn_.prepare_built(select_number(n));
  }
  ASSERT_TRUE(held->executeStep());
  EXPECT_EQ(held->getColumn(0).getString(), "held");
}

TEST_F(ConnectionTest, LeaseResetsTheStatementForItsNextUse) {
  {
    // The inner scope ends this lease before the same SQL is prepared again.
    auto first = conn_.prepare("SELECT value FROM sync_state WHERE key = ?1");
    first->bind(1, "change_counter");
    ASSERT_TRUE(first->executeStep());
  }
  auto second = conn_.prepare("SELECT value FROM sync_state WHERE key = ?1");
  EXPECT_FALSE(second->executeStep());  // bindings were cleared: NULL matches no key
}

}  // namespace
}  // namespace kinroll::db
