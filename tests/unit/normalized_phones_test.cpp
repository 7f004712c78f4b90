/*
 * Checks that stored phone rows get a normalised number in data4 for the region in use, and that a
 * region once done is skipped while a new one is worked through. The rows are staged by plain SQL,
 * so the test decides what data4 holds beforehand.
 */
#include "db/normalized_phones.hpp"

#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace kinroll::db {
namespace {

using kinroll::testing::StoreTest;

class NormalizedPhonesTest : public StoreTest {
 protected:
  // data4 goes into the SQL as it stands, so pass NULL or a quoted literal. The row belongs to raw
  // contact 1, which the test must add first.
  void stage(const std::string& number, const std::string& data4) {
    exec(
        "INSERT INTO data( raw_contact_id, mimetype, data1, data4, created_at, updated_at ) "
        "VALUES( 1, 'vnd.android.cursor.item/phone_v2', '" +
        number + "', " + data4 + ", 5, 5 )");
  }
  std::string data4() { return rows("SELECT data4 FROM data ORDER BY _id"); }
};

TEST_F(NormalizedPhonesTest, CompletesOnceForARegionAndAgainForAnother) {
  add_raw("Ann");
  const auto before = counter();
  stage("030 1234567", "NULL");
  stage("01 2345678", "'012345678'");  // no German number: its digits stay
  stage("030 111111", "'custom'");
  store_->use_phone_region("DE");
  EXPECT_EQ(complete_normalized_phones(*store_), 1);
  EXPECT_EQ(data4(), "+49301234567;012345678;custom");

  // Done for DE: nothing is looked at again.
  exec("UPDATE data SET data4 = NULL WHERE _id = 1");
  EXPECT_EQ(complete_normalized_phones(*store_), 0);
  EXPECT_EQ(data4(), "NULL;012345678;custom");

  // In Austria the digits are a Vienna number.
  store_->use_phone_region("AT");
  // Row 1 gets its bare digits, row 2 goes from 012345678 to +4312345678, and the custom value
  // stays, so two rows count.
  EXPECT_EQ(complete_normalized_phones(*store_), 2);
  EXPECT_EQ(data4(), "0301234567;+4312345678;custom");
  EXPECT_EQ(counter(), before);
  EXPECT_EQ(rows("SELECT DISTINCT data_version || '/' || updated_at FROM data"), "1/5");
}

}  // namespace
}  // namespace kinroll::db
