/*
 * Drives the contact store's data-row calls (add, get, update, delete, query and phone search)
 * against a SQLite database, then checks the outcome through the store and with plain SQL. A write
 * to a row is expected to raise its owner's version and to append one entry to the change log, so
 * many tests compare row contents, versions and log together. GoogleTest builds a new fixture
 * object for each test, and the literal ids, versions and counters assume a store that starts
 * empty. Text from `rows` separates columns with `|` and rows with `;`, and prints NULL as a word,
 * so an empty string shows as nothing between two bars.
 */
#include "db/data.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "db/contact_store.hpp"
#include "phone/phone_numbers.hpp"
#include "store_fixture.hpp"

namespace kinroll::db {
namespace {

using kinroll::testing::expect_not_found;
using kinroll::testing::expect_store_error;
using kinroll::testing::kEmailMime;
using kinroll::testing::kNameMime;
using kinroll::testing::kPhoneMime;
using kinroll::testing::new_row;
using kinroll::testing::StoreTest;
using TextPatch = model::ColumnPatch<std::string>;
using BytesPatch = model::ColumnPatch<model::Bytes>;

class DataTest : public StoreTest {
 protected:
  // Puts both version levels into one string: `1|2/3` means data row 1 is at data_version 2 while
  // its raw contact is at version 3. With no data rows, the part before the slash is empty.
  std::string versions() {
    return rows("SELECT _id, data_version FROM data ORDER BY _id") + "/" +
           rows("SELECT version FROM raw_contacts ORDER BY _id");
  }
};

TEST_F(DataTest, AddDataStoresTheRowAndTouchesItsOwners) {
  const auto [raw_id, contact_id] = store_->insert_raw_contact({.display_name = "Ann"});
  // Zeroed timestamps make the later comparison with the new row's created_at meaningful: it can
  // only hold if adding the row wrote both owners again.
  exec("UPDATE raw_contacts SET updated_at = 0; UPDATE contacts SET updated_at = 0");

  auto row = new_row(raw_id, kPhoneMime);
  row.data[0] = "+49 30 1234567";
  row.data[1] = "2";
  // An empty string must stay distinct from the unset slots, which are stored as NULL.
  row.data[13] = "";
  // The zero byte would end the value early if the blob were handled as a C string.
  row.data15 = model::Bytes{0x00, 0xff};
  // Set without is_primary on purpose: the flags are stored as given, 0 and 1, and neither implies
  // the other.
  row.is_super_primary = true;
  const auto [data_id, owner_contact] = store_->add_data(row);

  EXPECT_EQ(owner_contact, contact_id);
  EXPECT_EQ(rows("SELECT _id, raw_contact_id, mimetype, data1, data2, data3, data14, data15, "
                 "is_primary, is_super_primary, data_version, sync1, created_at = updated_at "
                 "FROM data"),
            std::to_string(data_id) + "|1|" + kPhoneMime +
                "|+49 30 1234567|2|NULL||x'00ff'|0|1|1|NULL|1");
  // Counts 1 only if the raw contact went from version 1 to 2 and the row, raw contact and contact
  // all carry the same timestamp.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM data d JOIN raw_contacts r ON r._id = d.raw_contact_id "
                    "JOIN contacts c ON c._id = r.contact_id WHERE r.version = 2 AND "
                    "r.updated_at = d.created_at AND c.updated_at = d.created_at"),
            1);
  EXPECT_EQ(log(), "1:1:put 2:1:put");
}

TEST_F(DataTest, GetReadsBackEveryColumn) {
  const auto raw_id = add_raw("Ann");
  auto fresh = new_row(raw_id, "x-custom");
  // Slot i holds column data(i+1), so a shift by one column in writing or reading would show as a
  // wrong value.
  for (std::size_t i = 0; i < model::kTextSlots; ++i) fresh.data[i] = "v" + std::to_string(i + 1);
  fresh.data15 = model::Bytes{};
  fresh.is_primary = true;
  const auto id = store_->add_data(fresh).first;
  // Adding a row leaves sync1 NULL and takes its own timestamps, so these columns are filled by
  // SQL to give the read known values.
  exec("UPDATE data SET sync1 = 's1', sync4 = 's4', created_at = 10, updated_at = 20");

  const auto row = store_->get_data(id);
  EXPECT_EQ(row.id, id);
  EXPECT_EQ(row.raw_contact_id, raw_id);
  EXPECT_EQ(row.mimetype, "x-custom");
  for (std::size_t i = 0; i < model::kTextSlots; ++i) EXPECT_EQ(row.data[i], fresh.data[i]);
  EXPECT_EQ(row.data15, model::Bytes{});  // an empty blob is not NULL
  EXPECT_TRUE(row.is_primary);
  EXPECT_FALSE(row.is_super_primary);
  EXPECT_EQ(row.data_version, 1);
  EXPECT_EQ(row.sync[0], "s1");
  EXPECT_EQ(row.sync[1], std::nullopt);
  EXPECT_EQ(row.sync[3], "s4");
  EXPECT_EQ(row.created_at, 10);
  EXPECT_EQ(row.updated_at, 20);
  EXPECT_EQ(store_->data_mimetype(id), "x-custom");
}

TEST_F(DataTest, Data15OfAnotherTypeIsASqliteErrorButNullIsNoBytes) {
  const auto raw_id = add_raw("Ann");
  const auto id = store_->add_data(new_row(raw_id, kPhoneMime)).first;
  EXPECT_EQ(store_->get_data(id).data15, std::nullopt);
  // SQLite lets a column hold a value of another type, so text, integer and real are each tried.
  // Both the single read and the listing must refuse them rather than convert.
  for (const char* stored : {"'text'", "5", "1.5"}) {
    exec(std::string("UPDATE data SET data15 = ") + stored);
    expect_store_error(StoreError::Kind::Sqlite, "sqlite: datatype mismatch",
                       [&] { store_->get_data(id); });
    expect_store_error(StoreError::Kind::Sqlite, "sqlite: datatype mismatch",
                       [&] { store_->query_data(raw_id, std::nullopt); });
  }
}

TEST_F(DataTest, UpdateBumpsDataVersionAndOwnerVersionEvenWhenEmpty) {
  const auto raw_id = add_raw("Ann");
  const auto id = add_phone(raw_id, "1", "1");
  EXPECT_EQ(versions(), "1|1/2");

  model::DataPatch patch;
  // Only data1 is patched; data4 is left out of the patch, yet is expected to follow it below.
  patch.data[0] = TextPatch::set("2");
  EXPECT_EQ(store_->update_data(id, patch), 1);
  EXPECT_EQ(versions(), "1|2/3");
  // A patch without changes still counts as a write: both versions rise and a fourth log entry
  // appears.
  store_->update_data(id, {});
  EXPECT_EQ(versions(), "1|3/4");
  // The changed number brought its normalised number (the digits, without a region).
  EXPECT_EQ(rows("SELECT data1, data4 FROM data"), "2|2");
  EXPECT_EQ(log(), "1:1:put 2:1:put 3:1:put 4:1:put");
}

TEST_F(DataTest, PatchSetsClearsAndKeepsColumnsAsAsked) {
  const auto raw_id = add_raw("Ann");
  auto fresh = new_row(raw_id, "x-custom");
  for (std::size_t i = 0; i < model::kTextSlots; ++i) fresh.data[i] = "old" + std::to_string(i + 1);
  fresh.data15 = model::Bytes{1};
  fresh.is_primary = true;
  const auto id = store_->add_data(fresh).first;

  // A patch column has three states: untouched keeps the old value (data1 stays `old1`), null
  // clears it, and set writes it, even when the new text is empty.
  model::DataPatch patch;
  patch.data[1] = TextPatch::null();
  patch.data[2] = TextPatch::set("");
  patch.data[13] = TextPatch::set("new14");
  patch.data15 = BytesPatch::set({9, 0, 9});
  patch.is_super_primary = true;
  store_->update_data(id, patch);
  EXPECT_EQ(rows("SELECT data1, data2, data3, data4, data13, data14, data15, is_primary, "
                 "is_super_primary FROM data"),
            "old1|NULL||old4|old13|new14|x'090009'|1|1");

  // The flags are patched separately: clearing is_primary leaves is_super_primary at 1. The
  // data_version of 3 is the initial 1 plus two updates.
  model::DataPatch clear;
  clear.data15 = BytesPatch::null();
  clear.is_primary = false;
  store_->update_data(id, clear);
  EXPECT_EQ(
      rows("SELECT data1, data14, data15, is_primary, is_super_primary, data_version FROM data"),
      "old1|new14|NULL|0|1|3");
}

TEST_F(DataTest, DeleteRemovesTheRowOnceAndTouchesItsOwner) {
  const auto [raw_id, contact_id] = store_->insert_raw_contact({.display_name = "Ann"});
  const auto id = add_phone(raw_id, "1", "1");
  // Points the contact's photo at the row about to go, so that the delete has a reference to
  // clear. Plain SQL adds no log entry.
  exec("UPDATE contacts SET photo_id = " + std::to_string(id));

  EXPECT_EQ(store_->delete_data(id), contact_id);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM data"), "0");
  EXPECT_EQ(rows("SELECT photo_id FROM contacts"), "NULL");
  EXPECT_EQ(rows("SELECT version FROM raw_contacts"), "3");
  EXPECT_EQ(log(), "1:1:put 2:1:put 3:1:put");

  expect_not_found([&] { store_->get_data(id); });
  expect_not_found([&] { store_->delete_data(id); });
  expect_not_found([&] { store_->update_data(id, {}); });
  expect_not_found([&] { store_->data_mimetype(id); });
  // The free functions take a connection, so they are called under the store's lock; they must
  // report a missing row just as the store's methods do.
  store_->locked([&](Connection& conn) {
    expect_not_found([&] { data::raw_contact_id_of(conn, id); });
    expect_not_found([&] { data::mimetype_of(conn, id); });
  });
  // Insert, add and delete make 3; the failed calls in between must not move the counter.
  EXPECT_EQ(counter(), 3);
}

TEST_F(DataTest, AddDataNeedsALiveRawContact) {
  const auto live = add_raw("Ann");
  const auto gone = add_raw("Bob");
  // The raw contact's row remains after this, as the two versions in `/1;1` show, so the store has
  // to check for deletion and not just for existence.
  store_->delete_raw_contact(gone);
  expect_not_found([&] { store_->add_data(new_row(gone, kPhoneMime)); });
  expect_not_found([&] { store_->add_data(new_row(99, kPhoneMime)); });
  EXPECT_EQ(rows("SELECT COUNT(*) FROM data"), "0");
  EXPECT_EQ(versions(), "/1;1");
  // Two inserts and one delete; the refused adds count for nothing.
  EXPECT_EQ(counter(), 3);
  EXPECT_EQ(store_->add_data(new_row(live, kPhoneMime)).first, 1);
}

TEST_F(DataTest, FailedDataWritesLeaveNoTrace) {
  const auto raw_id = add_raw("Ann");
  const auto id = add_phone(raw_id, "1", "1");
  // Whole tables are captured, so a leftover in any column, such as a raised version or a new
  // timestamp, fails the comparison.
  const auto before = rows("SELECT * FROM data") + "/" + rows("SELECT * FROM raw_contacts") + "/" +
                      rows("SELECT * FROM contacts");
  // From here the log entry of a write fails, so whatever the write did to the other tables has to
  // be rolled back with it.
  break_change_log();
  model::DataPatch patch;
  patch.data[0] = TextPatch::set("2");
  for (const auto& write : std::vector<std::function<void()>>{
           [&] { add_phone(raw_id, "2", "2"); },
           [&] { store_->update_data(id, patch); },
           [&] { store_->delete_data(id); },
       }) {
    expect_store_error(StoreError::Kind::Sqlite, "sqlite: change log refused", write);
  }
  EXPECT_EQ(rows("SELECT * FROM data") + "/" + rows("SELECT * FROM raw_contacts") + "/" +
                rows("SELECT * FROM contacts"),
            before);
  EXPECT_EQ(log(), "1:1:put 2:1:put");
}

TEST_F(DataTest, QueryDataListsByIdOptionallyOfOneMimetype) {
  const auto ann = add_raw("Ann");
  const auto bob = add_raw("Bob");
  const auto email_a = store_->add_data(new_row(ann, kEmailMime)).first;
  const auto name = store_->add_data(new_row(ann, kNameMime)).first;
  // Bob's row falls between Ann's by id, so a listing that ignored the owner would include it.
  store_->add_data(new_row(bob, kEmailMime));
  const auto email_b = store_->add_data(new_row(ann, kEmailMime)).first;

  auto ids = [](const std::vector<model::DataRow>& list) {
    std::vector<std::int64_t> out;
    for (const auto& row : list) out.push_back(row.id);
    return out;
  };
  const std::vector<std::int64_t> all{email_a, name, email_b};
  EXPECT_EQ(ids(store_->query_data(ann, std::nullopt)), all);
  // An empty mimetype means no filter, the same as none given.
  EXPECT_EQ(ids(store_->query_data(ann, "")), all);
  EXPECT_EQ(ids(store_->query_data(ann, kEmailMime)),
            (std::vector<std::int64_t>{email_a, email_b}));
  EXPECT_TRUE(store_->query_data(ann, "vnd.android.cursor.item/Email_v2").empty());
  // An unknown raw contact gives an empty list, whereas reading an unknown data row by id throws.
  EXPECT_TRUE(store_->query_data(99, std::nullopt).empty());

  // Rows of a soft-deleted raw contact stay readable.
  store_->delete_raw_contact(ann);
  EXPECT_EQ(ids(store_->query_data(ann, std::nullopt)), all);
  EXPECT_EQ(store_->get_data(name).raw_contact_id, ann);
}

TEST_F(DataTest, SuperPrimaryOnOneRowLeavesTheOthersAlone) {
  const auto raw_id = add_raw("Ann");
  auto first = new_row(raw_id, kPhoneMime);
  first.is_primary = first.is_super_primary = true;
  store_->add_data(first);
  const auto second = store_->add_data(new_row(raw_id, kPhoneMime)).first;
  model::DataPatch patch;
  patch.is_super_primary = true;
  // The store does not clear the flag on sibling rows, so one contact can hold two super-primary
  // rows. The second row's is_primary stays 0 as well.
  store_->update_data(second, patch);
  EXPECT_EQ(rows("SELECT is_primary, is_super_primary FROM data ORDER BY _id"), "1|1;0|1");
}

// `region` is empty when numbers are read without one, and `tail` is the expected result. `name`
// becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct TailCase {
  const char* name;
  const char* region;
  const char* number;
  const char* tail;
};

class PhoneTailTest : public ::testing::TestWithParam<TailCase> {};

// The candidates of a search: the stored numbers that end with these digits.
TEST_P(PhoneTailTest, KeepsTheLastSevenDigitsOfTheNationalNumber) {
  const phone::PhoneNumbers numbers(GetParam().region);
  EXPECT_EQ(phone::PhoneQuery(numbers, GetParam().number).tail_digits(), GetParam().tail);
}

// With a region the tail is cut from the national number. `+44 20 7946 0123 ext. 4567` becomes
// 2079460123, whose last seven digits are 9460123. Numbers with fewer than seven digits are kept
// whole.
INSTANTIATE_TEST_SUITE_P(
    Numbers, PhoneTailTest,
    ::testing::Values(
        // Without a region a number without a country code is its ASCII digits.
        TailCase{"PunctuatedLong", "", "(0)12 345-6789", "3456789"},
        TailCase{"International", "", "+49 30 1234567", "1234567"},
        TailCase{"Short", "", "555", "555"}, TailCase{"LettersBetween", "", "tel:5a5b5", "555"},
        TailCase{"NoDigits", "", "no digits", ""},
        TailCase{"FullwidthDigitsIgnored", "", "\xef\xbc\x91\xef\xbc\x92 3", "3"},
        // Read in a region: no trunk prefix, no international prefix, no extension.
        TailCase{"ExtensionLeftOut", "DE", "+44 20 7946 0123 ext. 4567", "9460123"},
        TailCase{"ShortNational", "DE", "030 12345", "3012345"},
        TailCase{"InternationalPrefix", "US", "011 49 30 123456", "0123456"},
        TailCase{"ItalianZeroKept", "IT", "06 12345", "0612345"}),
    [](const ::testing::TestParamInfo<TailCase>& param) { return param.param.name; });

// The search works in two steps: the tail digits select candidates, then the full number decides.
// For `(0)12 345-6789` the tail 3456789 fits both a and b, but only b's number is the same. Suffix
// matches are returned only when no candidate is the same number.
TEST_F(DataTest, PhoneSearchNamesTheSameNumberOnceInCandidateOrderAndDeletedContactsToo) {
  const auto a = add_raw("A");
  const auto b = add_raw("B");
  const auto c = add_raw("C");
  const auto d = add_raw("D");
  add_phone(a, "x", "+4930123456789");
  add_phone(b, "x", "0123456789");
  add_phone(b, "x", "0123456789");  // second match of b: reported once
  // Raw contact d has a higher id than c but gets its phone row first, so the expected `{d, c}`
  // can only come from row order.
  add_phone(d, "x", "5550555");     // a candidate before c's
  add_phone(c, "x", "5550555");
  auto email = new_row(d, kEmailMime);
  // Slot 3 is data4, where phone rows keep the normalised number, so only the mimetype keeps this
  // row out.
  email.data[3] = "0123456789";  // not a phone row
  store_->add_data(email);

  using Ids = std::vector<std::int64_t>;
  // The national number is the same as b's; a's only ends with it.
  EXPECT_EQ(store_->search_by_phone_number("(0)12 345-6789"), (Ids{b}));
  // Nothing is the same number: those it ends are named, in the order of their rows.
  EXPECT_EQ(store_->search_by_phone_number("555"), (Ids{d, c}));
  // 5550555 ends in 0555, not 1555, so it is no match although the last three digits agree.
  EXPECT_EQ(store_->search_by_phone_number("1555"), (Ids{}));
  // An empty tail is a suffix of every number, so it must yield nothing instead of the whole
  // table.
  EXPECT_EQ(store_->search_by_phone_number("no digits"), (Ids{}));

  store_->delete_raw_contact(b);
  EXPECT_EQ(store_->search_by_phone_number("0123456789"), (Ids{b}));
}

}  // namespace
}  // namespace kinroll::db
