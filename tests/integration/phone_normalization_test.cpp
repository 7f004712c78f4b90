// The normalised number (data4) of a phone row, as every way of writing one stores it in a
// German user's daemon: computed from the number in the same write, a writer's own kept; and
// the rows an older daemon stored, completed after start-up without counting as a change.

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carddav_fixture.hpp"
#include "ctl_process.hpp"
#include "db/connection.hpp"
#include "db/schema.hpp"
#include "mimetypes.hpp"

namespace kinroll::testing {
namespace {

using Writer = platform::MessageWriter;
using Reader = platform::MessageReader;
using Lines = std::vector<std::string>;

// The language region decides how a number written without a country code is read: here a leading
// 0 gives way to +49, so the expected values below hold only under this environment.
const Environment kGerman = {{"LANG", "de_DE.UTF-8"}};

// "name: number -> data4" for every phone row, in row order.
Lines phone_rows(ServiceHarness& harness) {
  // Reads the database file itself rather than asking the daemon, so the lines show what was
  // stored and not how a reply presents it.
  const auto db = harness.open_db();
  SQLite::Statement rows(*db,
                         "SELECT r.display_name, d.data1, d.data4 FROM data d JOIN raw_contacts r "
                         "ON r._id = d.raw_contact_id WHERE d.mimetype = '" +
                             std::string(kPhone) + "' ORDER BY d._id");
  Lines lines;
  while (rows.executeStep()) {
    // A missing data4 is spelled out as NULL, which keeps a number without a normalised form apart
    // from one stored with an empty string.
    lines.push_back(rows.getColumn(0).getString() + ": " + rows.getColumn(1).getString() + " -> " +
                    (rows.getColumn(2).isNull() ? "NULL" : rows.getColumn(2).getString()));
  }
  return lines;
}

// Gives each test its own daemon and CardDAV endpoint, with helpers that write through the bus,
// HTTP or kinrollctl. All of them reach the same database, which phone_rows() and counter() then
// read directly.
class PhoneNormalizationTest : public ::testing::Test {
 protected:
  PhoneNormalizationTest() : harness_({}, kGerman), endpoint_(harness_) {}

  void TearDown() override {
    // Runs before harness_ is destroyed, while the daemon's output can still be fetched.
    if (HasFailure()) std::cerr << "daemon output:\n" << harness_.daemon().output();
  }

  // A failed ASSERT returns from this helper only: the test is marked as failed but carries on
  // with its next statement.
  void ok(const BusClient::Reply& reply) { ASSERT_TRUE(reply.ok()) << outcome(reply); }

  // Uses EXPECT because the ASSERT macros return without a value and so do not compile in a
  // function that returns the new id.
  std::uint32_t insert_raw(const std::string& name) {
    auto reply = harness_.call("InsertRawContact", [&](Writer& w) {
      append_text_dict(w, {{"display_name", name}});
    });
    EXPECT_TRUE(reply.ok()) << outcome(reply);
    return Reader(reply.message.get()).read<std::uint32_t>();
  }
  // The field "number" ends up in data1 and "normalized_number" in data4. Leaving the latter out
  // is what makes the daemon compute it.
  std::uint32_t add_phone(std::uint32_t raw,
                          const std::vector<std::pair<std::string, std::string>>& fields) {
    auto reply = harness_.call("AddData", [&](Writer& w) {
      w.append(raw).append(kPhone);
      append_text_dict(w, fields);
    });
    EXPECT_TRUE(reply.ok()) << outcome(reply);
    return Reader(reply.message.get()).read<std::uint32_t>();
  }
  // Sends only the fields to be changed, so a test can tell an update that leaves the number out
  // from one that replaces it.
  void update(std::uint32_t id, const std::vector<std::pair<std::string, std::string>>& fields) {
    ok(harness_.call("UpdateData", [&](Writer& w) {
      w.append(id);
      append_text_dict(w, fields);
    }));
  }
  // Every request goes to the same card over a new connection, so a PUT, a GET and a second PUT
  // act on one resource.
  HttpResponse dav(const std::string& method, const std::string& body = {}) {
    HttpConnection connection(endpoint_.port);
    connection.send(
        http_request(method, "/addressbook/main/dav.vcf",
                     {{"Authorization", basic_authorization("quorvel", endpoint_.token)},
                      {"Content-Type", "text/vcard; charset=utf-8"}},
                     body));
    return connection.read_response(false);
  }
  // Comparing this value before and after a write tells whether the write was counted as a change.
  std::int64_t counter() {
    return harness_.open_db()
        ->execAndGet("SELECT value FROM sync_state WHERE key = 'change_counter'")
        .getInt64();
  }
  // Runs with the harness's home and bus address, so the command talks to this test's daemon. The
  // input is what "import -" reads.
  CtlResult ctl(const std::vector<std::string>& args, const std::string& input = {}) {
    return run_ctl(daemon_environment(harness_.home().path(), harness_.bus().address()), args,
                   input);
  }

  // Must stay declared before endpoint_, which is constructed from it: members are initialised in
  // the order of declaration.
  ServiceHarness harness_;
  CardDavEndpoint endpoint_;
};

// Rows pile up through the different write paths and are compared once at the end. The updates
// keep each row's id, so the expected list follows the order in which rows were added, not the
// order of the updates.
TEST_F(PhoneNormalizationTest, EveryWritePathStoresTheNumbersNormalisedFormOrTheWritersOwn) {
  const auto raw = insert_raw("bus");
  const auto computed = add_phone(raw, {{"number", "030 1234567"}});
  const auto own = add_phone(raw, {{"number", "030 1234567"}, {"normalized_number", "mine"}});
  const auto given = add_phone(raw, {{"number", "030 1234567"}});
  const auto kept = add_phone(raw, {{"number", "040 123456"}, {"normalized_number", "kept"}});
  const auto batched = add_phone(raw, {{"number", "030 5555555"}});
  add_phone(raw, {{"number", "112"}});                  // placed in no plan: its digits
  add_phone(raw, {{"number", "0151 575824 ext. 12"}});  // the same, without the extension
  // Has no digits to normalise, so data4 stays NULL.
  add_phone(raw, {{"number", "call me"}});

  update(computed, {{"number", "0171 2345678"}});
  update(own, {{"number", "089 1234567"}});  // a new number brings its own
  update(given, {{"number", "040 123456"}, {"normalized_number", "given"}});
  update(kept, {{"label", "work"}});  // the number stays: so does data4

  // Each operation is a name, a target and its fields. "@0" stands for the row made by operation
  // 0, so insert_raw has to come first; update_data names an existing row by its id written as
  // text. Every struct is closed before the next opens, and the array last.
  ok(harness_.call("ApplyBatch", [&](Writer& w) {
    w.open_array("(ssa{sv})");
    w.open_struct("ssa{sv}").append("insert_raw").append("");
    append_text_dict(w, {{"display_name", "batch"}});
    w.close();
    w.open_struct("ssa{sv}").append("add_data").append("@0");
    append_text_dict(w, {{"mimetype", kPhone}, {"number", "0049 40 123456"}});
    w.close();
    w.open_struct("ssa{sv}").append("update_data").append(std::to_string(batched));
    // The extension must not run into the number: the result is +14186569254, not +14186569254102.
    append_text_dict(w, {{"number", "+1-418-656-9254;ext=102"}});
    w.close();
    w.close();
  }));

  const std::string card =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:dav\r\nFN:dav\r\nTEL:030 9876543\r\nEND:VCARD\r\n";
  ASSERT_EQ(dav("PUT", card).status, 201);
  // The card served carries the normalised number; put back, it changes nothing.
  const auto served = dav("GET");
  // Taken after the first PUT and the GET, so that the comparison covers the second PUT alone.
  const auto before = counter();
  EXPECT_EQ(dav("PUT", served.body).status, 204);
  EXPECT_EQ(counter(), before);

  // kinrollctl sends no normalised numbers: the daemon's are those it used to send for
  // international numbers.
  const auto imported = ctl({"import", "-"},
                            "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:import\r\nTEL:+49 30 1234567\r\n"
                            "TEL:+1 555 0199\r\nEND:VCARD\r\n");
  ASSERT_EQ(imported.status, 0) << imported.output;
  // The first "add" is the command and the second the contact's name, which is why the row is
  // listed under "add".
  const auto added = ctl({"add", "add", "--phone", "0228 123456"});
  ASSERT_EQ(added.status, 0) << added.output;

  EXPECT_EQ(phone_rows(harness_), (Lines{
                                      "bus: 0171 2345678 -> +491712345678",
                                      "bus: 089 1234567 -> +49891234567",
                                      "bus: 040 123456 -> given",
                                      "bus: 040 123456 -> kept",
                                      "bus: +1-418-656-9254;ext=102 -> +14186569254",
                                      "bus: 112 -> 112",
                                      "bus: 0151 575824 ext. 12 -> 0151575824",
                                      "bus: call me -> NULL",
                                      "batch: 0049 40 123456 -> +4940123456",
                                      "dav: 030 9876543 -> +49309876543",
                                      "import: +49 30 1234567 -> +49301234567",
                                      "import: +1 555 0199 -> +15550199",
                                      "add: 0228 123456 -> +49228123456",
                                  }));
}

// A home an older daemon left: numbers without a normalised one, or with the digits-only form
// kinrollctl computed, beside a writer's own.
void old_book(const std::filesystem::path& home) {
  // The directories have to exist first, as SQLite creates a missing database file but not its
  // parent folders.
  const auto dir = home / "data/quorvel/contacts";
  std::filesystem::create_directories(dir);
  db::Connection conn(db::open_database(dir / "contacts.db"));
  // The first three phone rows need a new data4: one has none, one holds bare digits, one has the
  // extension's 102 run into it. The other three must stay: already right, a writer's own, and
  // 112, whose digits are its normalised form. The email row also lacks data4 but is no phone row.
  // Version 7, time 5 and counter 3 are the values later checked for movement.
  conn.exec(
      "INSERT INTO contacts( _id, display_name, created_at, updated_at ) VALUES( 1, 'old', 5, 5 );"
      "INSERT INTO raw_contacts( _id, contact_id, display_name, version, created_at, updated_at )"
      "  VALUES( 1, 1, 'old', 7, 5, 5 );"
      "INSERT INTO data( raw_contact_id, mimetype, data1, data4, created_at, updated_at ) VALUES"
      "  ( 1, 'vnd.android.cursor.item/phone_v2', '030 1234567', NULL, 5, 5 ),"
      "  ( 1, 'vnd.android.cursor.item/phone_v2', '030 7654321', '0307654321', 5, 5 ),"
      "  ( 1, 'vnd.android.cursor.item/phone_v2', '+1-418-656-9254;ext=102', '+14186569254102',"
      "    5, 5 ),"
      "  ( 1, 'vnd.android.cursor.item/phone_v2', '+49 30 1234567', '+49301234567', 5, 5 ),"
      "  ( 1, 'vnd.android.cursor.item/phone_v2', '030 111111', 'custom', 5, 5 ),"
      "  ( 1, 'vnd.android.cursor.item/phone_v2', '112', '112', 5, 5 ),"
      "  ( 1, 'vnd.android.cursor.item/email_v2', 'a@example.org', NULL, 5, 5 );"
      "INSERT INTO change_log( counter, raw_contact_id, change_kind, happened_at )"
      "  VALUES( 3, 1, 'put', 5 );"
      "UPDATE sync_state SET value = '3' WHERE key = 'change_counter';");
}

TEST(PhoneNormalizationUpgradeTest, OldRowsGetTheirsAfterStartUpWithoutAChange) {
  ServiceHarness harness(old_book, kGerman);
  // The numbers are completed after start-up, so reading the rows without waiting for this line
  // could still find the old values.
  ASSERT_TRUE(harness.daemon().wait_for_output("normalised numbers given to 3 phone rows\n"))
      << harness.daemon().output();
  const auto& log = harness.daemon().output();
  // If the registration line were missing, find() would return npos, the largest value, and the
  // comparison would fail as well.
  EXPECT_LT(log.find(kServiceRegistered), log.find("normalised numbers given")) << log;

  EXPECT_EQ(phone_rows(harness), (Lines{
                                     "old: 030 1234567 -> +49301234567",
                                     "old: 030 7654321 -> +49307654321",
                                     "old: +1-418-656-9254;ext=102 -> +14186569254",
                                     "old: +49 30 1234567 -> +49301234567",
                                     "old: 030 111111 -> custom",
                                     "old: 112 -> 112",
                                 }));
  const auto db = harness.open_db();
  EXPECT_EQ(db->execAndGet("SELECT value FROM sync_state WHERE key = 'change_counter'").getString(),
            "3");
  // Still just the entry that old_book() inserted.
  EXPECT_EQ(db->execAndGet("SELECT COUNT(*) FROM change_log").getInt(), 1);
  // Its version moves, as its served card shows the numbers; it was not changed otherwise.
  EXPECT_EQ(db->execAndGet("SELECT version || '/' || updated_at FROM raw_contacts").getString(),
            "8/5");
  // Counts the rows that break the rule, the email row included, so 0 means that filling in data4
  // left every row's own version and time alone.
  EXPECT_EQ(db->execAndGet("SELECT COUNT(*) FROM data WHERE data_version <> 1 OR updated_at <> 5")
                .getInt(),
            0);
}

}  // namespace
}  // namespace kinroll::testing
