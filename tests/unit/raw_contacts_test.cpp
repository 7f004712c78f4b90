/*
 * Drives the store's raw contact operations and then reads the tables back with plain SQL. Each
 * raw contact points at an aggregate row in contacts, which takes over its display name. A
 * successful insert, update or delete raises the change counter by one and leaves a log entry of
 * the form counter:raw id:kind, while a failed one must leave rows, counter and log as they were.
 * Assigning a CardDAV UID is the exception: it writes to the row but does not count as a change.
 */
#include "db/raw_contacts.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "db/contact_store.hpp"
#include "store_fixture.hpp"

namespace kinroll::db {
namespace {

using kinroll::testing::expect_not_found;
using kinroll::testing::expect_store_error;
using kinroll::testing::StoreTest;
using Patch = model::ColumnPatch<std::string>;

class RawContactsTest : public StoreTest {};

TEST_F(RawContactsTest, InsertCreatesItsOwnAggregateAndRecordsOnePut) {
  const auto [raw_id, contact_id] = store_->insert_raw_contact({.display_name = "Ann"});
  EXPECT_EQ(rows("SELECT _id, display_name, created_at = updated_at FROM contacts"),
            std::to_string(contact_id) + "|Ann|1");
  EXPECT_EQ(
      rows("SELECT _id, contact_id, account_name, account_type, display_name, deleted, "
           "dirty, version, sourceid, carddav_uid, created_at = updated_at FROM raw_contacts"),
      std::to_string(raw_id) + "|" + std::to_string(contact_id) +
          "|NULL|NULL|Ann|0|0|1|NULL|NULL|1");
  // One clock reading serves both rows.
  EXPECT_EQ(integer("SELECT COUNT(DISTINCT created_at) FROM (SELECT created_at FROM contacts "
                    "UNION ALL SELECT created_at FROM raw_contacts)"),
            1);
  // The log entry carries the counter value of its own write, here the store's first.
  EXPECT_EQ(log(), "1:" + std::to_string(raw_id) + ":put");
  EXPECT_EQ(counter(), 1);
}

TEST_F(RawContactsTest, GetReturnsTheStoredRow) {
  const auto [raw_id, contact_id] = store_->insert_raw_contact(
      {.account_name = "me@example.org", .account_type = "org.example", .sourceid = "s-1"});
  // Any non-zero dirty value must read as true, hence 7. The two fixed times differ so that
  // swapped columns would show.
  exec("UPDATE raw_contacts SET dirty = 7, created_at = 100, updated_at = 200");

  const auto row = store_->get_raw_contact(raw_id);
  EXPECT_EQ(row.id, raw_id);
  EXPECT_EQ(row.contact_id, contact_id);
  EXPECT_EQ(row.account_name, "me@example.org");
  EXPECT_EQ(row.account_type, "org.example");
  EXPECT_EQ(row.display_name, std::nullopt);
  EXPECT_FALSE(row.deleted);
  EXPECT_TRUE(row.dirty);
  EXPECT_EQ(row.version, 1);
  EXPECT_EQ(row.sourceid, "s-1");
  EXPECT_EQ(row.created_at, 100);
  EXPECT_EQ(row.updated_at, 200);
}

TEST_F(RawContactsTest, PatchTouchesOnlyTheGivenColumnsAndRenamesTheAggregate) {
  const auto [raw_id, contact_id] = store_->insert_raw_contact(
      {.account_name = "a", .account_type = "t", .display_name = "Ann", .sourceid = "s"});
  // Zeroed times make the update's own stamp visible even if it falls in the same clock tick as
  // the insert.
  exec("UPDATE raw_contacts SET updated_at = 0; UPDATE contacts SET updated_at = 0");

  RawContactPatch patch;
  // A patch column has three states: set to null, set to a value, or left out. account_type and
  // sourceid are left out here and must keep "t" and "s".
  patch.account_name = Patch::null();
  patch.display_name = Patch::set("Bob");
  EXPECT_EQ(store_->update_raw_contact(raw_id, patch), contact_id);

  EXPECT_EQ(rows("SELECT account_name, account_type, display_name, sourceid, version FROM "
                 "raw_contacts"),
            "NULL|t|Bob|s|2");
  EXPECT_EQ(rows("SELECT display_name FROM contacts"), "Bob");
  // The join yields a row just when both tables were stamped, and with the same time.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM raw_contacts r JOIN contacts c ON c._id = r.contact_id "
                    "WHERE r.updated_at > 0 AND r.updated_at = c.updated_at"),
            1);
  EXPECT_EQ(log(), "1:1:put 2:1:put");
}

TEST_F(RawContactsTest, EveryPatchShapeWritesItsColumnsInOrder) {
  const auto raw_id = add_raw("x");
  // Each bit of the shape picks one column; the value names the column so a binding mix-up shows.
  const char* names[] = {"account_name", "account_type", "display_name", "sourceid"};
  // Four optional columns give 16 shapes, from 0 (nothing picked) to 15 (everything picked).
  for (int shape = 0; shape < 16; ++shape) {
    exec(
        "UPDATE raw_contacts SET account_name = 'old', account_type = 'old', "
        "display_name = 'old', sourceid = 'old'");
    RawContactPatch patch;
    // The order must match names and the SELECT below, because bit i picks entry i in each. Bit 2
    // is display_name, which is why the rename check tests shape & 4.
    Patch* columns[] = {&patch.account_name, &patch.account_type, &patch.display_name,
                        &patch.sourceid};
    std::string expected;
    for (int i = 0; i < 4; ++i) {
      const bool picked = (shape >> i) & 1;
      if (picked) *columns[i] = Patch::set(std::string(names[i]) + std::to_string(shape));
      // Shape 5 is binary 0101, so the expected row is account_name5|old|display_name5|old.
      expected += (i ? "|" : "") + (picked ? std::string(names[i]) + std::to_string(shape) : "old");
    }
    // Puts back a name no patch writes, so a rename left over from an earlier shape cannot pass
    // for this one's.
    exec("UPDATE contacts SET display_name = 'aggregate'");
    store_->update_raw_contact(raw_id, patch);
    EXPECT_EQ(rows("SELECT account_name, account_type, display_name, sourceid FROM raw_contacts"),
              expected)
        << "shape " << shape;
    // Only a rename reaches the aggregate's name.
    EXPECT_EQ(rows("SELECT display_name FROM contacts"),
              (shape & 4) ? "display_name" + std::to_string(shape) : "aggregate")
        << "shape " << shape;
  }
  // The insert gives version 1 and each of the 16 updates adds one, the empty shape 0 included.
  EXPECT_EQ(integer("SELECT version FROM raw_contacts"), 17);
}

TEST_F(RawContactsTest, EmptyPatchStillBumpsVersionAndRecordsAPut) {
  const auto raw_id = add_raw("Ann");
  store_->update_raw_contact(raw_id, {});
  EXPECT_EQ(rows("SELECT display_name, version FROM raw_contacts"), "Ann|2");
  EXPECT_EQ(log(), "1:1:put 2:1:put");
}

TEST_F(RawContactsTest, SoftDeleteOnceThenNotFound) {
  const auto [raw_id, contact_id] = store_->insert_raw_contact({.display_name = "Ann"});
  // The UID is assigned while the row is still live, so that the lookup after the delete has
  // something to find.
  const auto uid = store_->locked(
      [&](Connection& conn) { return raw_contacts::ensure_carddav_uid(conn, raw_id); });
  // The two tables get different marks: the raw contact's time must move away from 0, while the
  // aggregate's must still be 5 after the delete.
  exec("UPDATE raw_contacts SET updated_at = 0; UPDATE contacts SET updated_at = 5");

  EXPECT_EQ(store_->delete_raw_contact(raw_id), contact_id);
  // The delete flags the row and stamps it but leaves version at 1, unlike an update.
  EXPECT_EQ(rows("SELECT deleted, version, updated_at > 0 FROM raw_contacts"), "1|1|1");
  EXPECT_EQ(rows("SELECT updated_at FROM contacts"), "5");
  EXPECT_EQ(log(), "1:1:put 2:1:delete");

  // A second delete is refused like one of an unknown id, so it adds neither a count nor a log
  // entry.
  expect_not_found([&] { store_->delete_raw_contact(raw_id); });
  expect_not_found([&] { store_->get_raw_contact(raw_id); });
  expect_not_found([&] { store_->update_raw_contact(raw_id, {}); });
  EXPECT_EQ(counter(), 2);
  EXPECT_EQ(log(), "1:1:put 2:1:delete");
  // These lower-level lookups do not filter out deleted rows, so the contact id and the UID of a
  // deleted raw contact can still be resolved.
  store_->locked([&](Connection& conn) {
    EXPECT_EQ(raw_contacts::contact_id_of(conn, raw_id), contact_id);
    EXPECT_EQ(raw_contacts::find_by_carddav_uid(conn, uid), raw_id);
  });
}

TEST_F(RawContactsTest, MissingIdsAreNotFoundAndLeaveNoTrace) {
  add_raw("Ann");
  expect_not_found([&] { store_->get_raw_contact(42); });
  expect_not_found([&] { store_->update_raw_contact(42, {}); });
  expect_not_found([&] { store_->delete_raw_contact(42); });
  store_->locked([](Connection& conn) {
    expect_not_found([&] { raw_contacts::contact_id_of(conn, 42); });
    expect_not_found([&] { raw_contacts::ensure_carddav_uid(conn, 42); });
    expect_not_found([&] { raw_contacts::find_by_carddav_uid(conn, "nobody"); });
  });
  // The single count and entry come from adding Ann.
  EXPECT_EQ(counter(), 1);
  EXPECT_EQ(log(), "1:1:put");
}

TEST_F(RawContactsTest, CarddavUidIsAssignedOnceWithoutCountingAsAChange) {
  const auto first = add_raw("Ann");
  const auto second = add_raw("Bob");
  // Deleted before it has a UID, so that the assignment below really happens on a deleted row.
  store_->delete_raw_contact(second);
  exec("UPDATE raw_contacts SET updated_at = 7");
  // Taken while both UIDs are still NULL. Clearing them again at the end makes the whole rows
  // comparable, so a change to any other column, such as version or updated_at, would show.
  const auto before = rows("SELECT * FROM raw_contacts ORDER BY _id");

  std::string uid_a, uid_b;
  store_->locked([&](Connection& conn) {
    uid_a = raw_contacts::ensure_carddav_uid(conn, first);
    // Asking again returns the stored UID instead of making a new one.
    EXPECT_EQ(raw_contacts::ensure_carddav_uid(conn, first), uid_a);
    uid_b = raw_contacts::ensure_carddav_uid(conn, second);  // deleted rows get one too
    EXPECT_EQ(raw_contacts::find_by_carddav_uid(conn, uid_b), second);
  });
  // The form of a random UUID: version digit 4, and a variant digit of 8, 9, a or b.
  const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(uid_a, v4)) << uid_a;
  EXPECT_TRUE(std::regex_match(uid_b, v4)) << uid_b;
  EXPECT_NE(uid_a, uid_b);
  EXPECT_EQ(rows("SELECT carddav_uid FROM raw_contacts ORDER BY _id"), uid_a + ";" + uid_b);
  // Two inserts and one delete make three. The UID assignments add nothing.
  EXPECT_EQ(counter(), 3);
  exec("UPDATE raw_contacts SET carddav_uid = NULL");
  EXPECT_EQ(rows("SELECT * FROM raw_contacts ORDER BY _id"), before);
}

TEST_F(RawContactsTest, FailedWritesLeaveNoTraceAndTheStoreGoesOn) {
  const auto raw_id = add_raw("Ann");
  const auto before = rows("SELECT * FROM raw_contacts") + "/" + rows("SELECT * FROM contacts");
  // From here on a trigger refuses the log entry, so each write fails on its log step and has to
  // take its row changes back with it.
  break_change_log();

  const std::vector<std::function<void()>> writes = {
      [&] { add_raw("Bob"); },
      [&] { store_->update_raw_contact(raw_id, {.display_name = Patch::set("Bob")}); },
      [&] { store_->delete_raw_contact(raw_id); },
  };
  for (const auto& write : writes) {
    expect_store_error(StoreError::Kind::Sqlite, "sqlite: change log refused", write);
  }
  EXPECT_EQ(rows("SELECT * FROM raw_contacts") + "/" + rows("SELECT * FROM contacts"), before);
  // The counter must be rolled back as well, or the next successful write would skip a number.
  EXPECT_EQ(counter(), 1);
  EXPECT_EQ(log(), "1:1:put");

  exec("DROP TRIGGER break_log");
  // Id 2 shows that the failed insert of Bob used up no id, and the log goes on at counter 2
  // without a gap.
  EXPECT_EQ(add_raw("Cy"), 2);
  EXPECT_EQ(log(), "1:1:put 2:2:put");
}

}  // namespace
}  // namespace kinroll::db
