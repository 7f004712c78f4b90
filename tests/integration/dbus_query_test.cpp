#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "mimetypes.hpp"
#include "service_fixture.hpp"

namespace kinroll::testing {
namespace {

using Writer = platform::MessageWriter;
using Reader = platform::MessageReader;

// The list helpers expect success and record a failure otherwise; get_contact also accepts a
// refusal and returns its text.
class QueryMethodsTest : public ServiceTest {
 protected:
  std::uint32_t insert_raw(const std::optional<std::string>& name) {
    auto reply = call("InsertRawContact", [&](Writer& w) {
      if (name) {
        append_text_dict(w, {{"display_name", *name}});
      } else {
        // Sends a dictionary without the key, not an empty name. Such a contact is still listed,
        // with nothing between its id and the brackets.
        append_text_dict(w, {});
      }
    });
    EXPECT_TRUE(reply.ok()) << outcome(reply);
    return Reader(reply.message.get()).read<std::uint32_t>();
  }

  // Both forms of the number come from the caller; nothing is normalised here, so a test decides
  // exactly what is stored.
  std::uint32_t add_phone(std::uint32_t raw, const std::string& number,
                          const std::string& normalized) {
    auto reply = call("AddData", [&](Writer& w) {
      w.append(raw).append(kPhone);
      append_text_dict(w, {{"number", number}, {"normalized_number", normalized}});
    });
    EXPECT_TRUE(reply.ok()) << outcome(reply);
    return Reader(reply.message.get()).read<std::uint32_t>();
  }

  // Writes to contacts.db as another process would; the daemon has no call for these columns.
  void write_db(const std::string& sql) {
    // Opened without the create flag, so a wrong path throws instead of leaving a new empty
    // database that no one reads.
    SQLite::Database db(harness_.db_path().string(), SQLite::OPEN_READWRITE);
    // The daemon may hold a lock on the same file; this waits up to five seconds rather than
    // failing at once.
    db.setBusyTimeout(5000);
    // Runs several statements separated by semicolons on one connection, which last_insert_rowid()
    // in a later test depends on.
    db.exec(sql);
  }

  // Each line is the id, the name and the photo reference in brackets, in reply order, so
  // comparisons cover the sorting.
  std::vector<std::string> query(const std::string& filter) {
    auto reply = call("QueryContacts", [&](Writer& w) { w.append(filter); });
    EXPECT_TRUE(reply.ok()) << outcome(reply);
    std::vector<std::string> out;
    Reader r(reply.message.get());
    EXPECT_TRUE(r.enter_array("(uss)"));
    while (r.enter_struct("uss")) {
      std::string line = std::to_string(r.read<std::uint32_t>());
      line += " " + std::string(r.read_string());
      line += " [" + std::string(r.read_string()) + "]";
      out.push_back(line);
      r.exit();
    }
    r.exit();
    return out;
  }

  // Adds the star, the phone number, its type and its label to the short form. Without a phone the
  // number is empty and the type is -1, which shows as two spaces before the -1.
  std::vector<std::string> query_full(const std::string& filter) {
    auto reply = call("QueryContactsFull", [&](Writer& w) { w.append(filter); });
    EXPECT_TRUE(reply.ok()) << outcome(reply);
    std::vector<std::string> out;
    Reader r(reply.message.get());
    EXPECT_TRUE(r.enter_array("(ussbsis)"));
    while (r.enter_struct("ussbsis")) {
      std::string line = std::to_string(r.read<std::uint32_t>());
      line += " " + std::string(r.read_string());
      line += " [" + std::string(r.read_string()) + "]";
      line += r.read<bool>() ? " starred" : " -";
      line += " " + std::string(r.read_string());
      line += " " + std::to_string(r.read<std::int32_t>());
      line += " [" + std::string(r.read_string()) + "]";
      out.push_back(line);
      r.exit();
    }
    r.exit();
    return out;
  }

  std::vector<std::uint32_t> search(const std::string& number) {
    auto reply = call("SearchByPhoneNumber", [&](Writer& w) { w.append(number); });
    EXPECT_TRUE(reply.ok()) << outcome(reply);
    std::vector<std::uint32_t> ids;
    Reader r(reply.message.get());
    EXPECT_TRUE(r.enter_array("u"));
    while (!r.at_end()) ids.push_back(r.read<std::uint32_t>());
    r.exit();
    // The ids are sorted so that the tests depend on which ones are found and not on their order
    // in the reply.
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::string get_contact(std::uint32_t id) {
    auto reply = call("GetContact", [&](Writer& w) { w.append(id); });
    if (!reply.ok()) return outcome(reply);
    Reader r(reply.message.get());
    EXPECT_TRUE(r.enter_struct("usubuxx"));
    std::string line = std::to_string(r.read<std::uint32_t>());
    line += " " + std::string(r.read_string());
    line += " photo=" + std::to_string(r.read<std::uint32_t>());
    line += r.read<bool>() ? " starred" : " -";
    line += " contacted=" + std::to_string(r.read<std::uint32_t>());
    line += " last=" + std::to_string(r.read<std::int64_t>());
    // The creation time differs from run to run, so only whether it is set goes into the text.
    line += r.read<std::int64_t>() > 0 ? " created" : " uncreated";
    return line;
  }
};

// The ids follow the inserts: carol 1, Bob 2, alice 3, the nameless one 4, Abby 5, JOANNE 6. A
// byte-wise order would put Bob and JOANNE before alice.
TEST_F(QueryMethodsTest, ListsLiveContactsInCaseInsensitiveOrderWithWildcardFilters) {
  insert_raw("carol");
  insert_raw("Bob");
  insert_raw("alice");
  insert_raw(std::nullopt);
  const auto gone = insert_raw("Abby");
  insert_raw("JOANNE");
  ASSERT_EQ(outcome(call("DeleteRawContact", [&](Writer& w) { w.append(gone); })), "ok");

  EXPECT_EQ(query(""), (std::vector<std::string>{"4  []", "3 alice []", "2 Bob []", "1 carol []",
                                                 "6 JOANNE []"}));
  // Abby contains a b as well but is deleted, so Bob alone remains.
  EXPECT_EQ(query("b"), (std::vector<std::string>{"2 Bob []"}));
  EXPECT_EQ(query("ANN"), (std::vector<std::string>{"6 JOANNE []"}));
  // The filter's wildcards stay active: % matches any text, even the empty name, and _ stands for
  // one character, so c_r finds the car in carol.
  EXPECT_EQ(query("%"), query(""));
  EXPECT_EQ(query("c_r"), (std::vector<std::string>{"1 carol []"}));
  EXPECT_EQ(query("zz"), std::vector<std::string>{});
  EXPECT_EQ(get_contact(gone), "error org.quorvel.Contacts1.Error.NotFound: no such row");
  EXPECT_EQ(get_contact(2), "2 Bob photo=0 - contacted=0 last=0 created");
}

TEST_F(QueryMethodsTest, PhotoReferenceFollowsThePhotoRow) {
  const auto raw = insert_raw("Ann");
  auto reply = call("AddData", [&](Writer& w) {
    w.append(raw).append("vnd.android.cursor.item/photo").open_array("{sv}");
    w.open_dict_entry("sv").append("photo").open_variant("ay");
    w.append_bytes(std::vector<std::uint8_t>{0xff, 0xd8}).close().close().close();
  });
  ASSERT_TRUE(reply.ok()) << outcome(reply);
  const auto photo = Reader(reply.message.get()).read<std::uint32_t>();
  // No WHERE is needed, as Ann is the only contact. The photo reference is then built from the
  // data row's id.
  write_db("UPDATE contacts SET photo_id = " + std::to_string(photo) +
           ", starred = 1, times_contacted = 3, last_time_contacted = 99");
  const auto uri = "quorvel-contacts:///data/" + std::to_string(photo);
  EXPECT_EQ(query(""), (std::vector<std::string>{"1 Ann [" + uri + "]"}));
  EXPECT_EQ(query_full(""), (std::vector<std::string>{"1 Ann [" + uri + "] starred  -1 []"}));
  EXPECT_EQ(get_contact(1),
            "1 Ann photo=" + std::to_string(photo) + " starred contacted=3 last=99 created");

  // With the data row gone, the list gives an empty reference and not a link to a missing row.
  ASSERT_EQ(outcome(call("DeleteData", [&](Writer& w) { w.append(photo); })), "ok");
  EXPECT_EQ(query(""), (std::vector<std::string>{"1 Ann []"}));
  // A photo_id of 0 also means no photo, not a reference ending in 0.
  write_db("UPDATE contacts SET photo_id = 0");
  EXPECT_EQ(query(""), (std::vector<std::string>{"1 Ann []"}));
}

TEST_F(QueryMethodsTest, FullListShowsThePrimaryPhoneOfLiveRawContacts) {
  const auto ann = insert_raw("Ann");
  add_phone(ann, "111", "111");  // data row 1
  add_phone(ann, "222", "222");  // data row 2
  insert_raw("Bob");
  const auto cy = insert_raw("Cy");
  add_phone(cy, "333", "333");  // data row 3
  // The type column holds text: '2' is reported as 2, while 'mobile' is no number and becomes -1,
  // the same as a missing type.
  write_db(
      "UPDATE data SET data2 = '2', data3 = 'home' WHERE _id = 1;"
      "UPDATE data SET data2 = 'mobile' WHERE _id = 3");
  // With no flag set, Ann's row 1 is chosen over row 2.
  EXPECT_EQ(query_full(""), (std::vector<std::string>{"1 Ann [] - 111 2 [home]",
                                                      "2 Bob [] -  -1 []", "3 Cy [] - 333 -1 []"}));
  write_db(
      "UPDATE data SET is_primary = 1 WHERE _id = 1; UPDATE data SET is_super_primary = 1 "
      "WHERE _id = 2");
  // Super primary on row 2 outranks primary on row 1. Row 2 has neither type nor label, hence -1
  // and empty brackets.
  EXPECT_EQ(query_full("a")[0], "1 Ann [] - 222 -1 []");

  // A second, deleted raw contact of the same aggregate never lends its phone.
  write_db(
      "INSERT INTO raw_contacts( contact_id, deleted, created_at, updated_at ) "
      "VALUES( 2, 1, 0, 0 );"
      "INSERT INTO data( raw_contact_id, mimetype, data1, is_super_primary, created_at, "
      "updated_at ) VALUES( last_insert_rowid(), '" +
      std::string(kPhone) + "', '999', 1, 0, 0 )");
  // The phone 999 is super primary and belongs to Bob's contact, yet the number stays empty
  // because its raw contact is deleted.
  EXPECT_EQ(query_full("bob"), (std::vector<std::string>{"2 Bob [] -  -1 []"}));
}

TEST_F(QueryMethodsTest, PhoneSearchNamesTheOwnersOfTheSameNumber) {
  const auto ann = insert_raw("Ann");
  const auto bob = insert_raw("Bob");
  const auto cy = insert_raw("Cy");
  add_phone(ann, "+49 30 1234567", "+49301234567");
  add_phone(ann, "030 1234567", "0301234567");
  add_phone(bob, "0301234567", "0301234567");
  add_phone(cy, "555", "555");
  ASSERT_EQ(outcome(call("DeleteRawContact", [&](Writer& w) { w.append(bob); })), "ok");

  const std::vector<std::uint32_t> both{ann, bob};
  EXPECT_EQ(search("+49 (30) 123-4567"), both);
  EXPECT_EQ(search("1234567"), both);
  EXPECT_EQ(search("555"), (std::vector<std::uint32_t>{cy}));
  EXPECT_EQ(search("no digits"), std::vector<std::uint32_t>{});
  EXPECT_EQ(search("7654321"), std::vector<std::uint32_t>{});
}

}  // namespace
}  // namespace kinroll::testing
