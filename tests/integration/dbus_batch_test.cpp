/*
 * Sends ApplyBatch calls to a running daemon and checks the reply, the signals and the database
 * rows behind them. A batch is a list of operations, each with a kind, a target and arguments; the
 * reply has one result for each, in order. The tests read the database over a connection of their
 * own, so they see what was committed. A successful batch moves the change counter by one and
 * sends BatchChanged, while a failed one must leave rows, id sequences and signals as they were.
 * Expected ids assume that each test starts with an empty store.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "batch_ops.hpp"
#include "service_fixture.hpp"

namespace kinroll::testing {
namespace {

using namespace batch;

class BatchTest : public ServiceTest {
 protected:
  // Waits for the reply and hands it back whether it is a success or an error, so the failure
  // tests can use it too.
  BusClient::Reply apply(const std::vector<Op>& ops) {
    return call("ApplyBatch", [&](Writer& w) { append_ops(w, ops); });
  }

  // Uses EXPECT and an early return because ASSERT needs a function that returns void. After an
  // error the empty list usually makes the caller's comparison fail as well, next to the printed
  // error.
  std::vector<std::string> apply_ok(const std::vector<Op>& ops) {
    auto reply = apply(ops);
    EXPECT_TRUE(reply.ok()) << outcome(reply);
    if (!reply.ok()) return {};
    return results_of(reply.message.get());
  }

  // Sends the batch without waiting; its reply is collected with the signals.
  void send(const std::vector<Op>& ops) {
    harness_.client().send(harness_.new_call("ApplyBatch", [&](Writer& w) { append_ops(w, ops); }));
  }

  // Read from the database: the number of the last committed change, 0 in a fresh store.
  std::int64_t counter() const {
    return db_int("SELECT value FROM sync_state WHERE key = 'change_counter'");
  }

  // Every row of the query, its columns joined by single spaces (NULL as "").
  std::vector<std::string> rows(const std::string& sql) const {
    // A connection for each call gives a view of its own, independent of the daemon's.
    auto db = harness_.open_db();
    SQLite::Statement query(*db, sql);
    std::vector<std::string> out;
    while (query.executeStep()) {
      std::string line;
      for (int i = 0; i < query.getColumnCount(); ++i) {
        // An empty column still gets its separator, so two spaces in a row or one at the end of an
        // expected line stand for an empty field. NULL and an empty string look alike here; a
        // query that must tell them apart uses quote().
        line += (i == 0 ? "" : " ") + query.getColumn(i).getString();
      }
      out.push_back(std::move(line));
    }
    return out;
  }

  // Sorted by row id, which is the order of writing, so a test also sees in which order a batch
  // logged its contacts.
  std::vector<std::string> change_log() const {
    return rows("SELECT counter, raw_contact_id, change_kind FROM change_log ORDER BY _id");
  }
};

using Lines = std::vector<std::string>;

// The earlier batch uses up raw contact 1 and data rows 1 and 2. The second one therefore gets raw
// contact 2 and data row 3, and a result that mixed up the two kinds of id would show.
TEST_F(BatchTest, InsertRawThenAddDataByBackReference) {
  // Earlier rows, so that the new raw contact and data row get different ids.
  EXPECT_EQ(apply_ok({{"insert_raw", ""},
                      {"add_data", "@0", {{"mimetype", text(kPhone)}, {"number", text("1")}}},
                      {"add_data", "@0", {{"mimetype", text(kPhone)}, {"number", text("2")}}}}),
            (Lines{id_result(1), id_result(1), id_result(2)}));

  // Called after the first batch, so that its signal isn't counted among those of the second.
  watch_signals();
  // The target of insert_raw has no meaning: the text "ignored" is neither parsed nor refused.
  send({{"insert_raw", "ignored", {{"display_name", text("Ann")}}},
        {"add_data",
         "@0",
         {{"mimetype", text(kPhone)}, {"number", text("555-0100")}, {"type", int32(2)}}}});
  // The signal comes before the reply, so a client has already been told of the change when its
  // call returns.
  EXPECT_EQ(collected(2), (Lines{"BatchChanged", "return"}));
  // The messages collected above can still be read; the reply is the second of them, at index 1.
  EXPECT_EQ(results_of(harness_.client().wait_for(2).at(1).get()),
            (Lines{id_result(2), id_result(3)}));
  // The same two messages and nothing more: neither the inserted contact nor its phone row caused
  // a signal of its own.
  EXPECT_EQ(collected_now(), (Lines{"BatchChanged", "return"})) << "no Changed for a batch";

  // The new raw contact gets a contact with the same id, and the default account type since none
  // was given.
  EXPECT_EQ(rows("SELECT _id, contact_id, display_name, account_type FROM raw_contacts "
                 "WHERE _id = 2"),
            Lines{"2 2 Ann org.quorvel.local"});
  EXPECT_EQ(rows("SELECT _id, raw_contact_id, mimetype, data1, data2 FROM data WHERE _id = 3"),
            (Lines{std::string("3 2 ") + kPhone + " 555-0100 2"}));
  EXPECT_EQ(counter(), 2);
  // Each batch leaves one row for its contact, although the first had three operations on it and
  // the second two.
  EXPECT_EQ(change_log(), (Lines{"1 1 put", "2 2 put"}));
  // One clock reading for every row the batch wrote.
  EXPECT_EQ(db_int("SELECT COUNT(DISTINCT t) FROM ("
                   " SELECT created_at AS t FROM raw_contacts WHERE _id = 2"
                   " UNION ALL SELECT updated_at FROM raw_contacts WHERE _id = 2"
                   " UNION ALL SELECT created_at FROM contacts WHERE _id = 2"
                   " UNION ALL SELECT created_at FROM data WHERE _id = 3"
                   " UNION ALL SELECT updated_at FROM data WHERE _id = 3)"),
            1);
}

// The first batch sets up three contacts with one data row each; the second mixes all the kinds of
// operation on them and on a contact it creates itself.
TEST_F(BatchTest, MixedKindsWithPlainIdsAndBackReferences) {
  EXPECT_EQ(
      apply_ok({{"insert_raw", "", {{"display_name", text("Ann")}}},
                {"insert_raw", "", {{"display_name", text("Bob")}}},
                {"insert_raw", "", {{"display_name", text("Cy")}}},
                {"add_data", "@0", {{"mimetype", text(kPhone)}, {"number", text("111")}}},
                {"add_data", "@1", {{"mimetype", text(kEmail)}, {"address", text("bob@x")}}},
                {"add_data", "@2", {{"mimetype", text(kPhone)}, {"number", text("333")}}}}),
      (Lines{id_result(1), id_result(2), id_result(3), id_result(1), id_result(2), id_result(3)}));

  // Back-references count the insert_raw operations of the current batch, so @0 means contact 4
  // here and not contact 1. The spellings @00 and @+0 give the same index, and +1 is read as id 1.
  // The unknown key nickname is accepted as long as its value is a string.
  EXPECT_EQ(apply_ok({{"update_raw",
                       "2",
                       {{"display_name", text("Bobby")},
                        {"sourceid", text("s-2")},
                        {"nickname", text("ignored")}}},
                      {"update_data", "+1", {{"number", text("112")}, {"type", int32(3)}}},
                      {"delete_data", "2"},
                      {"delete_raw", "3"},
                      {"insert_raw",
                       "",
                       {{"display_name", text("Dee")},
                        {"account_name", text("me")},
                        {"account_type", text("com.example")}}},
                      {"add_data", "@0", {{"mimetype", text(kEmail)}, {"address", text("dee@x")}}},
                      {"update_raw", "@00", {{"display_name", text("Dee D")}}},
                      {"add_data", "@+0", {{"mimetype", text(kPhone)}, {"number", text("444")}}}}),
            (Lines{kOk, kOk, kOk, kOk, id_result(4), id_result(4), kOk, id_result(5)}));

  // Deleting Cy sets a flag and keeps the row. The paired spaces are account names and source ids
  // that were never set.
  EXPECT_EQ(rows("SELECT _id, display_name, account_name, account_type, sourceid, deleted "
                 "FROM raw_contacts ORDER BY _id"),
            (Lines{"1 Ann  org.quorvel.local  0", "2 Bobby  org.quorvel.local s-2 0",
                   "3 Cy  org.quorvel.local  1", "4 Dee D me com.example  0"}));
  // Renames in a batch reach the contacts that lists show, in the batch's transaction.
  EXPECT_EQ(rows("SELECT _id, display_name FROM contacts ORDER BY _id"),
            (Lines{"1 Ann", "2 Bobby", "3 Cy", "4 Dee D"}));
  // Row 2 is gone because delete_data removes it for good. Row 3 stays although its owner Cy was
  // deleted in the same batch.
  EXPECT_EQ(
      rows("SELECT _id, raw_contact_id, mimetype, data1, data2 FROM data ORDER BY _id"),
      (Lines{std::string("1 1 ") + kPhone + " 112 3", std::string("3 3 ") + kPhone + " 333 ",
             std::string("4 4 ") + kEmail + " dee@x ", std::string("5 4 ") + kPhone + " 444 "}));
  EXPECT_EQ(counter(), 2);
  // Changes to data rows are logged under the contact that owns them, so update_data on row 1
  // gives "2 1 put". Contact 4 was touched by four operations and Bob by two, yet each has one
  // row.
  EXPECT_EQ(change_log(), (Lines{"1 1 put", "1 2 put", "1 3 put", "2 1 put", "2 2 put",
                                 "2 3 delete", "2 4 put"}));
}

// A key given twice counts with its last value: the batch's mimetype as AddData's fields.
TEST_F(BatchTest, MimetypeGivenTwiceCountsWithItsLastValueAsKeysOfAddDataDo) {
  ASSERT_EQ(apply_ok({{"insert_raw", ""}}), Lines{id_result(1)});
  // The dictionary is written entry by entry, because a map on the client's side would drop the
  // repeated key before it was sent.
  const auto added = call("AddData", [](Writer& w) {
    w.append(1u).append(kPhone).open_array("{sv}");
    for (const std::string number : {"111", "222"}) {
      w.open_dict_entry("sv").append("number").append_variant("s", number).close();
    }
    w.close();
  });
  ASSERT_EQ(outcome(added), "ok");
  // The first mimetype is an email address type and the last the phone type, so the row must be
  // stored as a phone with number 333.
  EXPECT_EQ(
      apply_ok(
          {{"add_data",
            "1",
            {{"mimetype", text(kEmail)}, {"number", text("333")}, {"mimetype", text(kPhone)}}}}),
      Lines{id_result(2)});
  // Both calls agree: AddData kept 222 and not 111, and the batch kept the second mimetype.
  EXPECT_EQ(rows("SELECT _id, mimetype, data1 FROM data ORDER BY _id"),
            (Lines{std::string("1 ") + kPhone + " 222", std::string("2 ") + kPhone + " 333"}));
}

TEST_F(BatchTest, LogsEachTouchedRawContactOnceInAscendingIdOrder) {
  // Parentheses choose the constructor that makes nine copies, which gives raw contacts 1 to 9.
  apply_ok(std::vector<Op>(9, Op{"insert_raw", ""}));
  EXPECT_EQ(apply_ok({{"update_raw", "9", {{"display_name", text("Ivy")}}},
                      {"add_data", "3", {{"mimetype", text(kPhone)}, {"number", text("1")}}},
                      {"add_data", "3", {{"mimetype", text(kPhone)}, {"number", text("2")}}},
                      {"delete_raw", "5"}}),
            (Lines{kOk, id_result(1), id_result(2), kOk}));
  // The operations touch 9, 3, 3 and 5 in that order, while the log lists 3, 5, 9: sorted, and
  // with the repeated 3 once.
  EXPECT_EQ(rows("SELECT counter, raw_contact_id, change_kind FROM change_log WHERE counter = 2 "
                 "ORDER BY _id"),
            (Lines{"2 3 put", "2 5 delete", "2 9 put"}));
  // The three log rows share one timestamp, as they belong to one change.
  EXPECT_EQ(db_int("SELECT COUNT(DISTINCT happened_at) FROM change_log WHERE counter = 2"), 1);
  EXPECT_EQ(counter(), 2);
}

TEST_F(BatchTest, SoftDeleteStaysTheLoggedKindWhateverFollows) {
  apply_ok({{"insert_raw", "", {{"display_name", text("Ann")}}},
            {"add_data", "@0", {{"mimetype", text(kPhone)}, {"number", text("1")}}},
            {"insert_raw", "", {{"display_name", text("Bob")}}}});

  // The contact is created and deleted within one batch. It still uses up id 3, and the log
  // mentions its deletion alone.
  EXPECT_EQ(apply_ok({{"insert_raw", ""}, {"delete_raw", "@0"}}), (Lines{id_result(3), kOk}));
  // A rename followed by a delete is logged as a delete, though the new name is stored, as the
  // rows below show.
  EXPECT_EQ(apply_ok({{"update_raw", "2", {{"display_name", text("Bo")}}}, {"delete_raw", "2"}}),
            (Lines{kOk, kOk}));
  // The data rows of a deleted raw contact may still be patched and removed.
  EXPECT_EQ(apply_ok({{"delete_raw", "1"},
                      {"update_data", "1", {{"number", text("9")}}},
                      {"delete_data", "1"}}),
            (Lines{kOk, kOk, kOk}));

  // The condition leaves out the batch that set up the contacts. In the last batch two data
  // operations follow the delete of contact 1, and they don't turn its logged kind back into put.
  EXPECT_EQ(rows("SELECT counter, raw_contact_id, change_kind FROM change_log WHERE counter > 1 "
                 "ORDER BY _id"),
            (Lines{"2 3 delete", "3 2 delete", "4 1 delete"}));
  EXPECT_EQ(rows("SELECT _id, display_name, deleted FROM raw_contacts ORDER BY _id"),
            (Lines{"1 Ann 1", "2 Bo 1", "3  1"}));
  // The one data row was removed by the explicit delete_data; deleting a raw contact alone leaves
  // its data rows in place.
  EXPECT_EQ(db_int("SELECT COUNT(*) FROM data"), 0);
}

// A batch without operations is a success with an empty result list, not an error and not a silent
// no-op.
TEST_F(BatchTest, EmptyBatchAdvancesTheCounterAndIsAnnounced) {
  apply_ok({{"insert_raw", ""}});
  watch_signals();
  send({});
  EXPECT_EQ(collected(2), (Lines{"BatchChanged", "return"}));
  EXPECT_EQ(results_of(harness_.client().wait_for(2).at(1).get()), Lines{});
  EXPECT_EQ(counter(), 2);
  // The counter went to 2 without a log row for it, so a reader of the log must not expect each
  // counter value to appear there.
  EXPECT_EQ(change_log(), Lines{"1 1 put"});
}

// A missing account_type gets the default, while an empty string is a value of its own and is
// stored as given.
TEST_F(BatchTest, InsertRawDefaultsTheAccountTypeAndKeepsAnEmptyOne) {
  EXPECT_EQ(apply_ok({{"insert_raw", ""},
                      {"insert_raw", "", {{"account_type", text("")}}},
                      {"insert_raw",
                       "",
                       {{"nickname", text("ignored")},
                        {"account_type", text("com.example")},
                        {"sourceid", text("s-3")},
                        {"account_name", text("me")}}}}),
            (Lines{id_result(1), id_result(2), id_result(3)}));
  // quote() prints NULL for a missing value and '' for an empty one, which rows() alone would show
  // as the same text.
  EXPECT_EQ(rows("SELECT _id, quote(account_type), quote(account_name), quote(display_name), "
                 "quote(sourceid) FROM raw_contacts ORDER BY _id"),
            (Lines{"1 'org.quorvel.local' NULL NULL NULL", "2 '' NULL NULL NULL",
                   "3 'com.example' 'me' NULL 's-3'"}));
}

TEST_F(BatchTest, RequestOfAnotherSignatureIsRefusedBeforeTheStore) {
  watch_signals();
  auto reply = call("ApplyBatch", [](Writer& w) {
    // The structs hold two strings and lack the arguments that an operation has to carry.
    w.open_array("(ss)").open_struct("ss").append("insert_raw").append("").close().close();
  });
  EXPECT_EQ(reply.error_name, "org.freedesktop.DBus.Error.InvalidArgs");
  // Still 0, whereas even an empty batch that reached the store would have moved it to 1.
  EXPECT_EQ(counter(), 0);
  EXPECT_EQ(collected_now(), Lines{});
}

// A batch that fails at one operation, the reply it gets, and (through the fixture) the proof
// that none of it stayed.
struct FailingBatch {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // characters that GoogleTest allows there, such as letters and digits.
  const char* name;
  // Run on top of the contacts that SetUp() creates; messages number these operations from 0.
  std::vector<Op> ops;
  const char* error;  // the error name's last component
  // Compared in full. Errors found in a kind, a target or an argument begin with the operation's
  // number. A target row that isn't there adds the kind in parentheses. Unsupported D-Bus types
  // and rejected data fields are reported without a number.
  const char* message;
};

// GoogleTest finds this overload by the argument's type and prints the name in place of the
// struct's raw bytes.
void PrintTo(const FailingBatch& batch, std::ostream* out) {
  *out << batch.name;
}

// Runs the one test body below for each entry of the table, with a fresh fixture each time.
class FailingBatchTest : public BatchTest, public ::testing::WithParamInterface<FailingBatch> {
 protected:
  // Ann (1) with phone row 1, and Bob (2), already deleted.
  void SetUp() override {
    // Goes through a single batch, so the counter stands at 1 when a test begins. @1 is the second
    // insert_raw, Bob.
    apply_ok({{"insert_raw", "", {{"display_name", text("Ann")}}},
              {"add_data", "@0", {{"mimetype", text(kPhone)}, {"number", text("111")}}},
              {"insert_raw", "", {{"display_name", text("Bob")}}},
              {"delete_raw", "@1"}});
  }

  // Everything a batch may write, row by row, including the id sequences. (The phone-number
  // job of start-up records its region when it is done, at a time of its own.)
  std::vector<std::string> snapshot() const {
    std::vector<std::string> all;
    // sqlite_sequence is included because a row that was inserted and rolled back must give its id
    // back too.
    for (const char* sql : {
             "SELECT * FROM sync_state WHERE key <> 'normalized_phones_region' ORDER BY key",
             "SELECT * FROM contacts ORDER BY _id",
             "SELECT * FROM raw_contacts ORDER BY _id",
             "SELECT * FROM data ORDER BY _id",
             "SELECT * FROM change_log ORDER BY _id",
             "SELECT * FROM sqlite_sequence ORDER BY name",
         }) {
      auto table = rows(sql);
      // The query's text serves as a heading, so a row can't pass for one of another table and a
      // failed comparison shows where it belongs.
      all.push_back(sql);
      all.insert(all.end(), table.begin(), table.end());
    }
    return all;
  }
};

TEST_P(FailingBatchTest, RepliesWithTheFirstErrorAndLeavesNoTrace) {
  // Must be taken before the failing batch and compared after its reply, when the daemon is done
  // with it.
  const auto before = snapshot();
  ASSERT_EQ(counter(), 1);
  watch_signals();

  EXPECT_EQ(outcome(apply(GetParam().ops)), std::string("error org.quorvel.Contacts1.Error.") +
                                                GetParam().error + ": " + GetParam().message);
  EXPECT_EQ(snapshot(), before);
  // Asked after the error has arrived: neither BatchChanged nor Changed was sent.
  EXPECT_EQ(collected_now(), Lines{}) << "no signal";

  // The transaction is gone: the next batch commits, with the ids the failed one had taken.
  EXPECT_EQ(apply_ok({{"insert_raw", ""}}), Lines{id_result(3)});
  // The failed batch used up no counter value either: setting up took 1 and the batch just
  // committed took 2.
  EXPECT_EQ(counter(), 2);
}

// These two are the last components of the error names in the table; the test puts the common
// prefix in front.
constexpr const char* kInvalid = "InvalidArgument";
constexpr const char* kNotFound = "NotFound";

// Would create contact 3. Put ahead of a failing operation, it gives the batch a write to undo and
// makes @0 valid.
const Op kInsert{"insert_raw", ""};

// The number cases sit on limits. @18446744073709551616 is 2^64 and can't be parsed, while one
// less is a valid index that fails for want of inserts. Ids are signed: 9223372036854775808 is
// 2^63 and invalid, but -1 parses and is merely not found. In FirstFailureWins the bad id in
// operation 0 is reported and not the unknown kind after it. Data rows can't be named by
// back-reference, so update_data treats @0 as an invalid id.
INSTANTIATE_TEST_SUITE_P(
    Table, FailingBatchTest,
    ::testing::Values(
        FailingBatch{
            "UnknownKindAfterTwoGoodOps",
            {kInsert, {"update_raw", "1", {{"display_name", text("Zed")}}}, {"Insert_Raw", ""}},
            kInvalid,
            R"(operation #2: unknown kind "Insert_Raw")"},
        FailingBatch{"UnknownKindWithQuotesBackslashAndControls",
                     {{"add\"data\\\n\t\x01", ""}},
                     kInvalid,
                     R"(operation #0: unknown kind "add\"data\\\n\t\u{1}")"},
        FailingBatch{"EmptyKind", {{"", "1"}}, kInvalid, R"(operation #0: unknown kind "")"},
        FailingBatch{"FirstFailureWins",
                     {{"delete_data", "x"}, {"bogus", ""}},
                     kInvalid,
                     R"(operation #0: invalid id "x")"},
        FailingBatch{"BackReferenceWithoutNumber",
                     {kInsert, {"update_raw", "@"}},
                     kInvalid,
                     R"(operation #1: invalid back-reference "@")"},
        FailingBatch{"BackReferenceWithLetter",
                     {kInsert, {"delete_raw", "@x"}},
                     kInvalid,
                     R"(operation #1: invalid back-reference "@x")"},
        FailingBatch{"BackReferenceWithMinus",
                     {kInsert, {"add_data", "@-1", {{"mimetype", text(kPhone)}}}},
                     kInvalid,
                     R"(operation #1: invalid back-reference "@-1")"},
        FailingBatch{"BackReferenceBeyond64Bits",
                     {kInsert, {"update_raw", "@18446744073709551616"}},
                     kInvalid,
                     R"(operation #1: invalid back-reference "@18446744073709551616")"},
        FailingBatch{"BackReferenceWithQuoteAndBackslash",
                     {{"update_raw", "@\"0\\"}},
                     kInvalid,
                     R"(operation #0: invalid back-reference "@\"0\\")"},
        FailingBatch{"BackReferencePastTheInserts",
                     {kInsert, kInsert, {"update_raw", "@2"}},
                     kInvalid,
                     "operation #2: back-reference @2 but only 2 insert_raw ops have run"},
        FailingBatch{"BackReferenceWithLeadingZerosPastTheInserts",
                     {kInsert, {"delete_raw", "@0001"}},
                     kInvalid,
                     "operation #1: back-reference @1 but only 1 insert_raw ops have run"},
        FailingBatch{"BackReferenceBeforeAnyInsert",
                     {{"add_data", "@0", {{"mimetype", text(kPhone)}}}},
                     kInvalid,
                     "operation #0: back-reference @0 but only 0 insert_raw ops have run"},
        FailingBatch{"BackReferenceLargest64Bit",
                     {{"update_raw", "@18446744073709551615"}},
                     kInvalid,
                     "operation #0: back-reference @18446744073709551615 but only 0 insert_raw "
                     "ops have run"},
        FailingBatch{"BackReferenceAsDataRowId",
                     {kInsert,
                      {"add_data", "@0", {{"mimetype", text(kPhone)}}},
                      {"update_data", "@0", {{"number", text("1")}}}},
                     kInvalid,
                     R"(operation #2: invalid id "@0")"},
        FailingBatch{"EmptyId", {{"delete_data", ""}}, kInvalid, R"(operation #0: invalid id "")"},
        FailingBatch{"IdWithTrailingLetter",
                     {{"update_raw", "1x", {{"display_name", text("Zed")}}}},
                     kInvalid,
                     R"(operation #0: invalid id "1x")"},
        FailingBatch{"IdWithNewline",
                     {{"delete_data", "1\n"}},
                     kInvalid,
                     R"(operation #0: invalid id "1\n")"},
        FailingBatch{"SignWithoutDigits",
                     {{"delete_raw", "+"}},
                     kInvalid,
                     R"(operation #0: invalid id "+")"},
        FailingBatch{"IdBeyond64Bits",
                     {{"delete_data", "9223372036854775808"}},
                     kInvalid,
                     R"(operation #0: invalid id "9223372036854775808")"},
        FailingBatch{"DeleteDataMissing",
                     {{"delete_data", "-1"}},
                     kNotFound,
                     "operation #0 (delete_data): target row not found"},
        FailingBatch{"UpdateDataMissing",
                     {kInsert, {"update_data", "-1", {{"number", text("1")}}}},
                     kNotFound,
                     "operation #1 (update_data): target row not found"},
        FailingBatch{"DeleteRawAlreadyDeleted",
                     {{"delete_raw", "2"}},
                     kNotFound,
                     "operation #0 (delete_raw): target row not found"},
        FailingBatch{"DeleteRawTwiceInOneBatch",
                     {kInsert, {"delete_raw", "@0"}, {"delete_raw", "@0"}},
                     kNotFound,
                     "operation #2 (delete_raw): target row not found"},
        FailingBatch{"UpdateRawDeleted",
                     {{"update_raw", "2", {{"display_name", text("Zed")}}}},
                     kNotFound,
                     "operation #0 (update_raw): target row not found"},
        FailingBatch{"AddDataToRawContactDeletedEarlierInTheBatch",
                     {{"delete_raw", "1"},
                      {"add_data", "1", {{"mimetype", text(kPhone)}, {"number", text("1")}}}},
                     kNotFound,
                     "operation #1 (add_data): target row not found"},
        FailingBatch{"AddDataWithoutMimetype",
                     {kInsert, {"add_data", "@0", {{"number", text("1")}}}},
                     kInvalid,
                     R"(operation #1: missing required arg "mimetype")"},
        FailingBatch{"MimetypeAsInt32",
                     {{"add_data", "1", {{"mimetype", int32(1)}}}},
                     kInvalid,
                     R"(operation #0: key "mimetype": expected string, got Int32)"},
        FailingBatch{"MimetypeGivenTwiceLastAsInt32",
                     {{"add_data", "1", {{"mimetype", text(kPhone)}, {"mimetype", int32(1)}}}},
                     kInvalid,
                     R"(operation #0: key "mimetype": expected string, got Int32)"},
        FailingBatch{"DisplayNameAsInt32",
                     {{"insert_raw", "", {{"display_name", int32(7)}}}},
                     kInvalid,
                     R"(operation #0: key "display_name": expected string, got Int32)"},
        FailingBatch{"UnrecognisedKeyAsInt32",
                     {{"insert_raw", "", {{"nickname", text("ignored")}}},
                      {"update_raw", "1", {{"nickname", int32(1)}}}},
                     kInvalid,
                     R"(operation #1: key "nickname": expected string, got Int32)"},
        FailingBatch{"AccountNameAsBytes",
                     {{"insert_raw", "", {{"account_name", bytes({1, 2})}}}},
                     kInvalid,
                     R"(operation #0: key "account_name": expected string, got Bytes)"},
        FailingBatch{"StringArgOfAnotherType",
                     {kInsert, {"update_raw", "@0", {{"display_name", int64(5)}}}},
                     kInvalid,
                     "unsupported D-Bus value type: x"},
        FailingBatch{"FieldOfAnotherType",
                     {{"add_data", "1", {{"mimetype", text(kPhone)}, {"number", strings({"1"})}}}},
                     kInvalid,
                     "unsupported D-Bus value type: as"},
        FailingBatch{"AddDataFieldRejected",
                     {kInsert,
                      {"add_data",
                       "@0",
                       {{"mimetype", text(kPhone)}, {"number", text("1")}, {"type", text("2")}}}},
                     kInvalid,
                     "type mismatch for key type: expected Int32, got Text"},
        FailingBatch{"UpdateDataFieldRejected",
                     {{"update_data", "1", {{"type", text("home")}}}},
                     kInvalid,
                     "type mismatch for key type: expected Int32, got Text"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace kinroll::testing
