/*
 * Checks how contacts are read back: single aggregates, the plain list, and the list with one
 * chosen phone per contact. The tests write through the store and turn to direct SQL for states
 * they set up by hand, such as a second raw contact in one aggregate. The helper for names runs
 * both list queries on each call, so the ordering and filter tests cover them together, while the
 * phone tests pick one contact out of the full list.
 */
#include "db/contact_queries.hpp"

#include <gtest/gtest.h>

#include "db/contact_store.hpp"
#include "store_fixture.hpp"

namespace kinroll::db {
namespace {

using kinroll::testing::kPhoneMime;
using kinroll::testing::new_row;
using kinroll::testing::StoreTest;

class ContactQueriesTest : public StoreTest {
 protected:
  std::int64_t add_unnamed() { return store_->insert_raw_contact({}).first; }

  std::string names(const std::string& filter) {
    std::string out;
    for (const auto& c : store_->query_contacts(filter)) {
      out += (out.empty() ? "" : ",") + c.display_name.value_or("<none>");
    }
    std::string full;
    for (const auto& c : store_->query_contacts_full(filter)) {
      full += (full.empty() ? "" : ",") + c.display_name.value_or("<none>");
    }
    EXPECT_EQ(out, full) << "both lists must agree for " << filter;
    return out;
  }

  // An id that isn't listed is recorded as a failure, and the empty entry returned then lets the
  // caller go on to its own checks.
  ContactWithPhone full_entry(std::int64_t contact_id) {
    for (auto& c : store_->query_contacts_full("")) {
      if (c.id == contact_id) return c;
    }
    ADD_FAILURE() << "contact " << contact_id << " not listed";
    return {};
  }
};

TEST_F(ContactQueriesTest, GetContactReturnsTheAggregateRow) {
  const auto [raw_id, contact_id] = store_->insert_raw_contact({.display_name = "Ann"});
  const auto photo = store_->add_data(new_row(raw_id, "vnd.android.cursor.item/photo")).first;
  // No WHERE is needed, as this is the only contact yet. starred is set to 2 to show that a flag
  // is true for a value other than 1.
  exec("UPDATE contacts SET photo_id = " + std::to_string(photo) +
       ", times_contacted = 4, last_time_contacted = 99, starred = 2, custom_ringtone = 'ring', "
       "send_to_voicemail = 1, created_at = 10, updated_at = 20");

  const auto c = store_->get_contact(contact_id);
  EXPECT_EQ(c.id, contact_id);
  EXPECT_EQ(c.display_name, "Ann");
  EXPECT_EQ(c.photo_id, photo);
  EXPECT_EQ(c.times_contacted, 4);
  EXPECT_EQ(c.last_time_contacted, 99);
  EXPECT_TRUE(c.starred);
  EXPECT_EQ(c.custom_ringtone, "ring");
  EXPECT_TRUE(c.send_to_voicemail);
  EXPECT_EQ(c.created_at, 10);
  EXPECT_EQ(c.updated_at, 20);

  // NULL columns come back as empty optionals, not as zero or empty text.
  const auto unnamed = store_->get_contact(store_->insert_raw_contact({}).second);
  EXPECT_EQ(unnamed.display_name, std::nullopt);
  EXPECT_EQ(unnamed.photo_id, std::nullopt);
  EXPECT_EQ(unnamed.last_time_contacted, std::nullopt);
  EXPECT_FALSE(unnamed.starred);
}

TEST_F(ContactQueriesTest, ContactsOfDeletedRawContactsAreHidden) {
  const auto [raw_id, contact_id] = store_->insert_raw_contact({.display_name = "Ann"});
  add_raw("Bob");
  store_->delete_raw_contact(raw_id);
  // The aggregate row stays in the table; it is hidden because its only raw contact is marked
  // deleted.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM contacts"), 2);
  EXPECT_EQ(names(""), "Bob");
  kinroll::testing::expect_not_found([&] { store_->get_contact(contact_id); });
  // An id that never existed fails in the same way as a hidden contact.
  kinroll::testing::expect_not_found([&] { store_->get_contact(999); });
}

TEST_F(ContactQueriesTest, ListsAreOrderedByNameIgnoringCase) {
  add_raw("carol");
  add_raw("Bob");
  add_unnamed();
  add_raw("alice");
  // NULL sorts first in SQLite, and Bob falls between alice and carol only when case is ignored.
  EXPECT_EQ(names(""), "<none>,alice,Bob,carol");
}

struct FilterCase {
  const char* filter;
  const char* expected;
};

class ContactFilterTest : public ContactQueriesTest,
                          public ::testing::WithParamInterface<FilterCase> {};

TEST_P(ContactFilterTest, FilterIsASubstringLikePattern) {
  for (const char* name : {"alice", "Bob", "carol", "abc", "ac", "50% off"}) add_raw(name);
  add_unnamed();
  EXPECT_EQ(names(GetParam().filter), GetParam().expected);
}

// The filter is taken as a pattern, so % and _ act as wildcards in it: a_c needs exactly one
// character in between and finds abc but not ac, and 0%o finds 50% off. Case is ignored, so B
// finds abc as well as Bob. A lone % also lists the contact without a name, while a quote is
// ordinary text and matches nothing here.
INSTANTIATE_TEST_SUITE_P(Filters, ContactFilterTest,
                         ::testing::Values(FilterCase{"B", "abc,Bob"}, FilterCase{"b", "abc,Bob"},
                                           FilterCase{"BOB", "Bob"},
                                           FilterCase{"%", "<none>,50% off,abc,ac,alice,Bob,carol"},
                                           FilterCase{"a_c", "abc"}, FilterCase{"0%o", "50% off"},
                                           FilterCase{"zzz", ""}, FilterCase{"'", ""}),
                         [](const ::testing::TestParamInfo<FilterCase>& param) {
                           return "Case" + std::to_string(param.index);
                         });

TEST_F(ContactQueriesTest, PrimaryPhoneIsSuperPrimaryThenPrimaryThenLowestId) {
  const auto [raw_id, contact_id] = store_->insert_raw_contact({.display_name = "Ann"});
  auto phone = [&](const char* number, bool primary, bool super_primary) {
    auto row = new_row(raw_id, kPhoneMime);
    // data[0] is column data1: the index is one less than the column number.
    row.data[0] = number;
    row.data[1] = "2";
    row.data[2] = std::string("label ") + number;
    row.is_primary = primary;
    row.is_super_primary = super_primary;
    return store_->add_data(row).first;
  };
  // A super-primary row of another mimetype, which must not be taken for a phone.
  auto email = new_row(raw_id, "vnd.android.cursor.item/email_v2");
  email.data[0] = "ann@example.org";
  email.is_super_primary = true;
  store_->add_data(email);
  phone("10", false, false);
  const auto primary = phone("11", true, false);
  EXPECT_EQ(full_entry(contact_id).phone_number, "11");
  const auto super_primary = phone("12", false, true);
  const auto c = full_entry(contact_id);
  EXPECT_EQ(c.phone_number, "12");
  EXPECT_EQ(c.phone_type, 2);
  EXPECT_EQ(c.phone_label, "label 12");

  // With both marked phones gone, the unmarked one is chosen.
  store_->delete_data(super_primary);
  store_->delete_data(primary);
  EXPECT_EQ(full_entry(contact_id).phone_number, "10");
}

TEST_F(ContactQueriesTest, PhonesOfDeletedRawContactsAreNeverChosen) {
  const auto [raw_id, contact_id] = store_->insert_raw_contact({.display_name = "Ann"});
  add_phone(raw_id, "live", "1");
  // A second, soft-deleted raw contact of the same aggregate with a super-primary phone.
  exec("INSERT INTO raw_contacts( contact_id, deleted, created_at, updated_at ) VALUES( " +
       std::to_string(contact_id) + ", 1, 0, 0 )");
  // last_insert_rowid() is the raw contact inserted just above, so no other insert may come
  // between the two statements.
  exec(
      "INSERT INTO data( raw_contact_id, mimetype, data1, is_super_primary, created_at, "
      "updated_at ) VALUES( last_insert_rowid(), '" +
      std::string(kPhoneMime) + "', 'deleted', 1, 0, 0 )");
  EXPECT_EQ(full_entry(contact_id).phone_number, "live");

  // Now both raw contacts are deleted, so the aggregate is no longer listed at all.
  store_->delete_raw_contact(raw_id);
  EXPECT_TRUE(store_->query_contacts_full("").empty());
}

TEST_F(ContactQueriesTest, PrimaryPhoneIsChosenAcrossAllLiveRawContactsOfTheAggregate) {
  const auto [first_raw, contact_id] = store_->insert_raw_contact({.display_name = "Ann"});
  const auto [other_raw, other_contact] = store_->insert_raw_contact({.display_name = "Bob"});
  // Bob's phone gets the lowest id, so a choice that ignored the aggregate would return it for Ann
  // too.
  add_phone(other_raw, "bob", "1");
  add_phone(first_raw, "first", "1");
  exec("INSERT INTO raw_contacts( contact_id, created_at, updated_at ) VALUES( " +
       std::to_string(contact_id) + ", 0, 0 )");
  const auto second_raw = integer("SELECT MAX(_id) FROM raw_contacts");
  const auto second_phone = add_phone(second_raw, "second", "1");
  EXPECT_EQ(full_entry(contact_id).phone_number, "first");
  EXPECT_EQ(full_entry(other_contact).phone_number, "bob");

  // The primary mark on the later phone outranks the lower id of the first one.
  model::DataPatch patch;
  patch.is_primary = true;
  store_->update_data(second_phone, patch);
  EXPECT_EQ(full_entry(contact_id).phone_number, "second");
  EXPECT_EQ(full_entry(other_contact).phone_number, "bob");
}

TEST_F(ContactQueriesTest, ListingInsideACallersTransactionSeesItsWritesAndLeavesItOpen) {
  // The query runs on the connection that holds the open transaction, so Ann is visible before the
  // commit. Bob is inserted after the query to show that the transaction can still be used, and
  // both names must be there once it has ended.
  store_->locked([](Connection& conn) {
    ContactStore::in_transaction(conn, [&] {
      raw_contacts::insert(conn, {.display_name = "Ann"}, 0);
      const auto list = contact_queries::query_contacts_full(conn, "");
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0].display_name, "Ann");
      raw_contacts::insert(conn, {.display_name = "Bob"}, 0);
    });
  });
  EXPECT_EQ(rows("SELECT display_name FROM raw_contacts ORDER BY _id"), "Ann;Bob");
}

TEST_F(ContactQueriesTest, ContactWithoutPhoneHasNoPhoneFields) {
  const auto contact_id = store_->insert_raw_contact({.display_name = "Ann"}).second;
  const auto c = full_entry(contact_id);
  EXPECT_EQ(c.display_name, "Ann");
  EXPECT_EQ(c.phone_number, std::nullopt);
  EXPECT_EQ(c.phone_type, std::nullopt);
  EXPECT_EQ(c.phone_label, std::nullopt);
}

struct PhoneTypeCase {
  // Carries its own quotes, so that NULL can be given as well as text.
  const char* stored;  // SQL literal for data2
  std::optional<std::int32_t> type;
};

class PhoneTypeTest : public ContactQueriesTest,
                      public ::testing::WithParamInterface<PhoneTypeCase> {};

TEST_P(PhoneTypeTest, TypeIsReadAsAnInt32OrLeftOut) {
  const auto [raw_id, contact_id] = store_->insert_raw_contact({.display_name = "Ann"});
  add_phone(raw_id, "1", "1");
  // Changes every data row, of which there is only this one.
  exec(std::string("UPDATE data SET data2 = ") + GetParam().stored);
  const auto c = full_entry(contact_id);
  EXPECT_EQ(c.phone_number, "1");
  EXPECT_EQ(c.phone_type, GetParam().type);
}

// An optional sign and the full int32 range are accepted; 2147483648 is one past the largest
// value. A leading space, a lone sign, empty text or a word leaves the type out, while the phone
// number is still returned.
INSTANTIATE_TEST_SUITE_P(Types, PhoneTypeTest,
                         ::testing::Values(PhoneTypeCase{"'2'", 2}, PhoneTypeCase{"'+7'", 7},
                                           PhoneTypeCase{"'-2147483648'", INT32_MIN},
                                           PhoneTypeCase{"'2147483647'", INT32_MAX},
                                           PhoneTypeCase{"'2147483648'", std::nullopt},
                                           PhoneTypeCase{"'mobile'", std::nullopt},
                                           PhoneTypeCase{"''", std::nullopt},
                                           PhoneTypeCase{"'-'", std::nullopt},
                                           PhoneTypeCase{"' 2'", std::nullopt},
                                           PhoneTypeCase{"NULL", std::nullopt}),
                         [](const ::testing::TestParamInfo<PhoneTypeCase>& param) {
                           return "Case" + std::to_string(param.index);
                         });

}  // namespace
}  // namespace kinroll::db
