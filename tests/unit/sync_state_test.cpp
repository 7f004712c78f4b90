/*
 * Checks the key and value helpers over the sync_state table and the change counter kept there as
 * text. record_change raises the counter, appends a change_log row under the new number and
 * returns that number. Both writes take part in the caller's transaction, so a rollback undoes
 * them together. Reading the counter is lenient and falls back to 0, while raising it needs the
 * row to exist.
 */
#include "db/sync_state.hpp"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "db/contact_store.hpp"
#include "db/schema.hpp"
#include "temp_dir.hpp"

namespace kinroll::db {
namespace {

class SyncStateTest : public ::testing::Test {
 protected:
  SyncStateTest() : conn_(open_database(dir_.path() / "contacts.db")) {}

  // Gives each log row as "counter:raw contact:kind" with a blank after it, the last one included,
  // so the expected texts end in a blank.
  std::string log_rows() {
    SQLite::Statement q(conn_.db(),
                        "SELECT counter, raw_contact_id, change_kind FROM change_log ORDER BY _id");
    std::string out;
    while (q.executeStep()) {
      out += q.getColumn(0).getString() + ":" + q.getColumn(1).getString() + ":" +
             q.getColumn(2).getString() + " ";
    }
    return out;
  }

  // dir_ must stay above conn_: members are built in the order of declaration, and the constructor
  // opens the database inside dir_.
  kinroll::testing::TempDir dir_;
  Connection conn_;
};

TEST_F(SyncStateTest, GetAndSetReplaceValues) {
  EXPECT_EQ(sync_state::get(conn_, "instance_uuid"), std::nullopt);
  sync_state::set(conn_, "instance_uuid", "a");
  sync_state::set(conn_, "instance_uuid", "b");
  EXPECT_EQ(sync_state::get(conn_, "instance_uuid"), "b");
}

TEST_F(SyncStateTest, RecordChangeAdvancesTheCounterAndAppendsToTheLog) {
  EXPECT_EQ(sync_state::current_counter(conn_), 0);
  EXPECT_EQ(sync_state::record_change(conn_, 1, ChangeLogKind::Put), 1);
  EXPECT_EQ(sync_state::record_change(conn_, 1, ChangeLogKind::Put), 2);
  EXPECT_EQ(sync_state::record_change(conn_, 1, ChangeLogKind::Put), 3);
  EXPECT_EQ(sync_state::record_change(conn_, 1, ChangeLogKind::Delete), 4);
  EXPECT_EQ(sync_state::current_counter(conn_), 4);
  EXPECT_EQ(log_rows(), "1:1:put 2:1:put 3:1:put 4:1:delete ");
}

// The failed write had taken number 2 for raw contact 2. The rollback gives the number back, so
// raw contact 3 gets it and the log has no gap.
TEST_F(SyncStateTest, RolledBackWriteLeavesNoTraceAndTheNextTakesTheNextNumber) {
  sync_state::record_change(conn_, 1, ChangeLogKind::Put);
  EXPECT_THROW(ContactStore::in_transaction(conn_,
                                            [&] {
                                              sync_state::record_change(conn_, 2,
                                                                        ChangeLogKind::Put);
                                              throw std::runtime_error("write failed");
                                            }),
               std::runtime_error);
  EXPECT_EQ(sync_state::current_counter(conn_), 1);
  EXPECT_EQ(sync_state::record_change(conn_, 3, ChangeLogKind::Put), 2);
  EXPECT_EQ(log_rows(), "1:1:put 2:3:put ");
}

TEST_F(SyncStateTest, UnparsableCounterReadsAsZeroAndTheNextBumpWritesOne) {
  // The whole text must be a number that fits: a blank at either end spoils it, and twenty nines
  // are beyond 64 bits. Such a counter reads as 0, so the next bump writes 1, while a leading plus
  // is accepted and "+41" reads as 41.
  for (const char* text : {"abc", " 5", "5 ", "", "99999999999999999999"}) {
    sync_state::set(conn_, "change_counter", text);
    EXPECT_EQ(sync_state::current_counter(conn_), 0) << text;
  }
  sync_state::set(conn_, "change_counter", "abc");
  EXPECT_EQ(sync_state::bump_counter(conn_), 1);
  EXPECT_EQ(sync_state::get(conn_, "change_counter"), "1");
  sync_state::set(conn_, "change_counter", "+41");
  EXPECT_EQ(sync_state::current_counter(conn_), 41);
}

TEST_F(SyncStateTest, MissingCounterMakesEveryWriteFail) {
  conn_.exec("DELETE FROM sync_state WHERE key = 'change_counter'");
  EXPECT_EQ(sync_state::current_counter(conn_), 0);
  // A second connection to the same file; opening it does not bring the deleted row back, so the
  // bump finds nothing to update. The store reports this as its own StoreError.
  ContactStore store(open_database(dir_.path() / "contacts.db"));
  try {
    store.locked([](Connection& conn) { return sync_state::bump_counter(conn); });
    FAIL() << "bump must fail";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.kind(), StoreError::Kind::Sqlite);
    EXPECT_STREQ(e.what(), "sqlite: Query returned no rows");
  }
  EXPECT_EQ(log_rows(), "");
}

}  // namespace
}  // namespace kinroll::db
