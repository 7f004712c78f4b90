/*
 * Checks what the store reports as changed after a given counter: the counter reached and one
 * entry per raw contact, live or deleted. The fixture folds the entries into a short text and
 * compares each uid with the database. Each store call in these tests that adds, updates or
 * deletes a row raises the counter by one, so the expected counters come from counting those
 * calls.
 */
#include <gtest/gtest.h>

#include "db/contact_store.hpp"
#include "db/sync_state.hpp"
#include "store_fixture.hpp"

namespace kinroll::db {
namespace {

using kinroll::testing::kPhoneMime;
using kinroll::testing::new_row;
using kinroll::testing::StoreTest;

class ChangesSinceTest : public StoreTest {
 protected:
  std::string uid_of(std::int64_t raw_id) {
    return rows("SELECT carddav_uid FROM raw_contacts WHERE _id = " + std::to_string(raw_id));
  }
  // "id:deleted" of each entry, checking each uid against the stored one.
  std::string entries(std::int64_t since, std::int64_t expected_counter) {
    const auto [counter, list] = store_->changes_since(since);
    EXPECT_EQ(counter, expected_counter);
    std::string out;
    for (const auto& e : list) {
      EXPECT_EQ(e.carddav_uid, uid_of(e.raw_contact_id));
      EXPECT_EQ(e.carddav_uid.size(), 36u);
      out += (out.empty() ? "" : " ") + std::to_string(e.raw_contact_id) + ":" +
             (e.deleted ? "deleted" : "live");
    }
    return out;
  }
};

TEST_F(ChangesSinceTest, OneEntryPerRawContactWithTheCounterAfterTheScan) {
  const auto raw_id = add_raw("Ann");
  store_->add_data(new_row(raw_id, kPhoneMime));
  store_->add_data(new_row(raw_id, kPhoneMime));
  EXPECT_EQ(entries(0, 3), "1:live");
  const auto uid = uid_of(raw_id);
  // Nothing is newer than 3, and a `since` beyond the counter is no error: the list is empty and
  // the true counter is returned.
  EXPECT_EQ(entries(3, 3), "");
  EXPECT_EQ(entries(99, 3), "");

  store_->delete_raw_contact(raw_id);
  EXPECT_EQ(entries(3, 4), "1:deleted");
  EXPECT_EQ(uid_of(raw_id), uid);
}

TEST_F(ChangesSinceTest, UidIsAssignedOnFirstAskAndKeptWithoutAChange) {
  const auto raw_id = add_raw("Ann");
  EXPECT_EQ(uid_of(raw_id), "NULL");
  const auto first = store_->changes_since(0).second.at(0).carddav_uid;
  EXPECT_EQ(uid_of(raw_id), first);
  EXPECT_EQ(store_->changes_since(0).second.at(0).carddav_uid, first);
  EXPECT_EQ(counter(), 1);
  EXPECT_EQ(rows("SELECT version FROM raw_contacts"), "1");
}

TEST_F(ChangesSinceTest, DeletedRawContactsNeverSeenByAClientAreLeftOut) {
  const auto seen = add_raw("seen");
  store_->changes_since(0);
  const auto unseen = add_raw("unseen");
  store_->delete_raw_contact(unseen);
  store_->delete_raw_contact(seen);
  // The insertions took counters 1 and 2 and the deletions 3 and 4; only `seen` had been given a
  // uid by then.
  EXPECT_EQ(entries(0, 4), std::to_string(seen) + ":deleted");
  EXPECT_EQ(uid_of(unseen), "NULL");
}

TEST_F(ChangesSinceTest, EntriesComeInAscendingIdOrderAndLogRowsWithoutARawContactAreSkipped) {
  for (const char* name : {"a", "b", "c"}) add_raw(name);
  store_->update_raw_contact(3, {});
  store_->update_raw_contact(1, {});
  store_->update_raw_contact(2, {});
  // The updates took counters 4, 5 and 6 for ids 3, 1 and 2. This row shares counter 6 and names
  // raw contact 77, which doesn't exist.
  exec(
      "INSERT INTO change_log( counter, raw_contact_id, change_kind, happened_at ) "
      "VALUES( 6, 77, 'put', 0 )");
  EXPECT_EQ(entries(3, 6), "1:live 2:live 3:live");
  EXPECT_EQ(entries(5, 6), "2:live");
}

}  // namespace
}  // namespace kinroll::db
