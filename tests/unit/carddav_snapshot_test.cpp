// The CardDAV loading operations on a real store: snapshots, single resources, batches of
// uids, change listings, and their errors.

#include <gtest/gtest.h>

#include "carddav/carddav_error.hpp"
#include "carddav/identifiers.hpp"
#include "carddav/snapshot.hpp"
#include "store_fixture.hpp"
#include "vcard/vcard_serialize.hpp"

namespace kinroll::carddav {
namespace {

using kinroll::testing::kNameMime;
using kinroll::testing::new_row;

class CardDavSnapshotTest : public kinroll::testing::StoreTest {
 protected:
  std::int64_t add_named(const std::string& given) {
    const auto raw = add_raw(given);
    auto row = new_row(raw, kNameMime);
    row.data[1] = given;
    store_->add_data(row);
    add_phone(raw, "+1 555 0100", "+15550100");
    return raw;
  }

  std::string uid_of(std::int64_t raw) {
    return rows("SELECT carddav_uid FROM raw_contacts WHERE _id = " + std::to_string(raw));
  }

  // The resource as the plain per-contact steps build it.
  ContactResource expected(std::int64_t raw) {
    const auto contact = store_->get_raw_contact(raw);
    const auto uid = uid_of(raw);
    const auto vcard = vcard::serialize_vcard(uid, contact, store_->query_data(raw, std::nullopt));
    return {uid, vcard, make_etag(vcard), http_date(contact.updated_at), raw, contact.updated_at};
  }
};

void expect_carddav_not_found(const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "no error";
  } catch (const CardDavError& e) {
    EXPECT_EQ(e.kind(), CardDavError::Kind::NotFound);
    EXPECT_STREQ(e.what(), "not found");
  }
}

TEST_F(CardDavSnapshotTest, EmptyBookHasCounterZeroAndNoResources) {
  const auto snapshot = load_snapshot(*store_);
  EXPECT_EQ(snapshot.counter, 0);
  EXPECT_TRUE(snapshot.resources.empty());
}

TEST_F(CardDavSnapshotTest, SnapshotAssignsMissingUidsAndMatchesPerContactLoading) {
  std::vector<std::int64_t> raws;
  for (int i = 0; i < 40; ++i) raws.push_back(add_named("P" + std::to_string(i)));
  store_->delete_raw_contact(raws[3]);
  add_raw("Bare");  // a contact without any data rows
  EXPECT_EQ(integer("SELECT count(*) FROM raw_contacts WHERE carddav_uid IS NOT NULL"), 0);
  const auto counter_before = counter();

  const auto snapshot = load_snapshot(*store_);
  EXPECT_EQ(snapshot.counter, counter_before);
  EXPECT_EQ(counter(), counter_before);  // handing out uids is not a change
  ASSERT_EQ(snapshot.resources.size(), 40u);
  // The deleted contact never got a uid; every listed one did, and keeps it.
  EXPECT_EQ(uid_of(raws[3]), "NULL");
  std::int64_t previous = 0;
  for (const auto& resource : snapshot.resources) {
    EXPECT_GT(resource.raw_contact_id, previous);
    previous = resource.raw_contact_id;
    EXPECT_EQ(resource, expected(resource.raw_contact_id));
    EXPECT_EQ(load_resource(*store_, resource.uid), resource);
  }
  EXPECT_EQ(load_snapshot(*store_).resources, snapshot.resources);
}

TEST_F(CardDavSnapshotTest, RowsAddedToEarlierContactsLaterAreListedWithTheirOwn) {
  // Rows added to a contact after others were made lie between theirs in the table, and must
  // still come out with their own contact, in id order.
  std::vector<std::int64_t> raws;
  for (int i = 0; i < 40; ++i) raws.push_back(add_named("P" + std::to_string(i)));
  add_phone(raws[0], "+1 555 0199", "+15550199");
  add_phone(raws[39], "+1 555 0198", "+15550198");
  add_phone(raws[0], "+1 555 0197", "+15550197");
  std::vector<std::string> uids;
  const auto snapshot = load_snapshot(*store_);
  ASSERT_EQ(snapshot.resources.size(), 40u);
  for (const auto& resource : snapshot.resources) {
    EXPECT_EQ(resource, expected(resource.raw_contact_id));
    uids.push_back(resource.uid);
  }
  EXPECT_NE(snapshot.resources[0].vcard.find("+1 555 0197"), std::string::npos);
  // Many uids are read by the same scan, a few one by one: both give the same.
  const auto many = load_resources(*store_, uids);
  for (std::size_t i = 0; i < uids.size(); ++i) EXPECT_EQ(many[i], snapshot.resources[i]);
  EXPECT_EQ(load_resource(*store_, uids[0]), snapshot.resources[0]);
}

TEST_F(CardDavSnapshotTest, BatchLoadingFindsLiveUidsInRequestOrder) {
  std::vector<std::int64_t> raws;
  for (int i = 0; i < 50; ++i) raws.push_back(add_named("P" + std::to_string(i)));
  load_snapshot(*store_);
  store_->delete_raw_contact(raws[7]);
  // Few uids are loaded one by one, many by a scan: both give the same answers.
  for (const std::size_t count : {3u, 49u}) {
    std::vector<std::string> uids{"unknown", uid_of(raws[7])};
    for (std::size_t i = 0; i < count; ++i) uids.push_back(uid_of(raws[(i * 13) % 50]));
    const auto found = load_resources(*store_, uids);
    ASSERT_EQ(found.size(), uids.size());
    EXPECT_FALSE(found[0]);
    EXPECT_FALSE(found[1]);
    for (std::size_t i = 2; i < uids.size(); ++i) {
      const auto raw = raws[((i - 2) * 13) % 50];
      if (raw == raws[7]) {
        EXPECT_FALSE(found[i]);
      } else {
        ASSERT_TRUE(found[i]) << i;
        EXPECT_EQ(*found[i], expected(raw));
      }
    }
  }
}

TEST_F(CardDavSnapshotTest, UnknownAndDeletedUidsAreNotFound) {
  const auto raw = add_named("Ann");
  load_snapshot(*store_);
  const auto uid = uid_of(raw);
  EXPECT_EQ(load_vcard(*store_, uid).vcard, expected(raw).vcard);
  store_->delete_raw_contact(raw);
  for (const auto& lookup : {uid, std::string("nope"), std::string()}) {
    expect_carddav_not_found([&] { load_resource(*store_, lookup); });
    expect_carddav_not_found([&] { load_vcard(*store_, lookup); });
  }
}

TEST_F(CardDavSnapshotTest, ChangeListingCarriesResourcesOfLiveContactsOnly) {
  const auto ann = add_named("Ann");
  const auto bob = add_named("Bob");
  load_snapshot(*store_);  // Ann and Bob have been served
  const auto after_serving = counter();
  const auto cy = add_named("Cy");
  store_->delete_raw_contact(ann);
  const auto listing = load_changes_since(*store_, after_serving);
  EXPECT_EQ(listing.counter, counter());
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(listing.entries[0].first, (db::ChangedEntry{uid_of(ann), ann, true}));
  EXPECT_FALSE(listing.entries[0].second);
  EXPECT_EQ(listing.entries[1].first, (db::ChangedEntry{uid_of(cy), cy, false}));
  EXPECT_EQ(listing.entries[1].second, expected(cy));
  EXPECT_EQ(load_changes_since(*store_, counter()).entries.size(), 0u);
  EXPECT_EQ(load_changes_since(*store_, -5).entries.size(), 3u);
  (void)bob;
}

TEST_F(CardDavSnapshotTest, StoreFailuresBecomeDbErrors) {
  add_named("Ann");
  exec("DROP TABLE data");
  try {
    load_snapshot(*store_);
    ADD_FAILURE() << "no error";
  } catch (const CardDavError& e) {
    EXPECT_EQ(e.kind(), CardDavError::Kind::Db);
    EXPECT_STREQ(e.what(), "db: sqlite: no such table: data");
  }
}

}  // namespace
}  // namespace kinroll::carddav
