// Replies and errors that would not fit the bus: the caller gets a short error instead, and
// the daemon keeps its connection and its name.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "batch_ops.hpp"
#include "contact_fill.hpp"
#include "db/schema.hpp"
#include "service_fixture.hpp"

namespace kinroll::testing {
namespace {

using Writer = platform::MessageWriter;
using Reader = platform::MessageReader;

// Decimal, unlike the bus limits, which count in MiB: 64 MiB is 67,108,864 bytes and 128 MiB is
// 134,217,728. The sizes in the table are chosen against those numbers.
constexpr std::size_t kMB = 1000 * 1000;
constexpr const char* kCustom = "vnd.example/custom";
// The prefixes match the text outcome() makes of an error reply, so a case only appends the
// message.
constexpr const char* kInternal = "error org.quorvel.Contacts1.Error.Internal: ";
constexpr const char* kInvalidReply = "error org.quorvel.Contacts1.Error.InvalidArgument: ";

// Rows written straight into contacts.db before the daemon starts: sending tens of megabytes
// over the bus row by row would take longer than the test itself.
class Rows {
 public:
  // The connection lasts as long as the object, so it must be destroyed before the daemon is to
  // have the database to itself.
  explicit Rows(const std::filesystem::path& home) : db_(open(home)) {}

  // A contact with one raw contact; returns the raw contact's id.
  std::int64_t contact(const std::string& name) {
    SQLite::Statement contact(db_,
                              "INSERT INTO contacts( display_name, created_at, updated_at ) "
                              "VALUES( ?1, 1, 1 )");
    contact.bind(1, name);
    contact.exec();
    // The contact's id is taken before raw_contact() runs, since its own insert replaces the last
    // row id.
    return raw_contact(db_.getLastInsertRowid(), name, std::nullopt, std::nullopt);
  }

  std::int64_t raw_contact(std::int64_t contact_id, const std::string& display_name,
                           const std::optional<std::string>& account_name,
                           const std::optional<std::string>& sourceid) {
    SQLite::Statement raw(db_,
                          "INSERT INTO raw_contacts( contact_id, display_name, account_name, "
                          "sourceid, created_at, updated_at ) VALUES( ?1, ?2, ?3, ?4, 1, 1 )");
    raw.bind(1, contact_id);
    raw.bind(2, display_name);
    // A parameter that is not bound stays NULL, which is how a missing account or source id is
    // stored.
    if (account_name) raw.bind(3, *account_name);
    if (sourceid) raw.bind(4, *sourceid);
    raw.exec();
    return db_.getLastInsertRowid();
  }

  // A data row of kCustom; `texts` fill data1, data2, ...
  void data(std::int64_t raw_contact_id, const std::vector<std::string>& texts,
            const std::vector<std::uint8_t>& blob = {}) {
    // Only column names and parameter numbers are put into the SQL; the values are bound. Two
    // texts and a blob give data1 = ?3, data2 = ?4 and data15 = ?5. At most 14 texts fit, as
    // data15 holds the blob.
    std::string columns = "raw_contact_id, mimetype, created_at, updated_at";
    std::string values = "?1, ?2, 1, 1";
    for (std::size_t i = 1; i <= texts.size(); ++i) {
      columns += ", data" + std::to_string(i);
      values += ", ?" + std::to_string(i + 2);
    }
    if (!blob.empty()) {
      columns += ", data15";
      values += ", ?" + std::to_string(texts.size() + 3);
    }
    SQLite::Statement insert(db_, "INSERT INTO data( " + columns + " ) VALUES( " + values + " )");
    insert.bind(1, raw_contact_id);
    insert.bind(2, kCustom);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // Binding without a copy spares a second buffer of many megabytes. SQLite keeps just the
      // pointer, so the caller's texts and blob must live until exec() has run, which they do as
      // reference parameters.
      insert.bindNoCopy(static_cast<int>(i + 3), texts[i]);
    }
    if (!blob.empty()) {
      insert.bindNoCopy(static_cast<int>(texts.size() + 3), blob.data(),
                        static_cast<int>(blob.size()));
    }
    insert.exec();
  }

 private:
  // Static because it runs while db_ is being initialised. SQLite can create the file but not its
  // directory, so the directory comes first.
  static SQLite::Database open(const std::filesystem::path& home) {
    std::filesystem::create_directories(database_in(home).parent_path());
    return db::open_database(database_in(home));
  }

  SQLite::Database db_;
};

// One case: rows fills the database, member and arguments form the call, and expected gives the
// complete outcome text. It is a function so that long texts are built only when the test runs.
struct Oversized {
  const char* name;
  // Writes the database; the ordinary contact Ann comes first (contact 1, raw contact 1).
  std::function<void(Rows&)> rows;
  const char* member;
  std::function<void(Writer&)> arguments;
  std::function<std::string()> expected;
};

// Keeps googletest from printing the struct's raw bytes in its messages.
void PrintTo(const Oversized& oversized, std::ostream* out) {
  *out << oversized.name;
}

// The harness is built in the constructor because each case needs its own database contents before
// the daemon runs; googletest makes GetParam() available that early.
class OversizedTest : public ::testing::TestWithParam<Oversized> {
 protected:
  OversizedTest()
      : harness_([](const std::filesystem::path& home) {
          // Local to the callback, so the connection is closed when the callback returns. Ann goes
          // in first, which makes the next contact and its raw contact number 2 in the cases
          // below.
          Rows rows(home);
          rows.contact("Ann");
          GetParam().rows(rows);
        }) {}

  void TearDown() override {
    // The daemon's output is shown only for a failed test, where it may explain an unexpected
    // reply.
    if (HasFailure()) std::cerr << "daemon output:\n" << harness_.daemon().output();
  }

  ServiceHarness harness_;
};

TEST_P(OversizedTest, CallerGetsAShortErrorAndTheServiceStaysOnTheBus) {
  // Tens of megabytes take a while through dbus-daemon, the more so under the sanitizers.
  const auto reply = harness_.client().call(
      harness_.new_call(GetParam().member, GetParam().arguments), std::chrono::seconds(120));
  // The whole text is compared, so a message that carried more of the oversized input than
  // expected would fail here.
  EXPECT_EQ(outcome(reply), GetParam().expected());

  // A second call on the same client shows that the daemon still answers. The filter keeps the
  // huge names out of this reply, which would otherwise be over the limit again.
  auto ordinary = harness_.call("QueryContacts", [](Writer& w) { w.append("Ann"); });
  ASSERT_TRUE(ordinary.ok()) << outcome(ordinary);
  Reader r(ordinary.message.get());
  ASSERT_TRUE(r.enter_array("(uss)"));
  ASSERT_TRUE(r.enter_struct("uss"));
  EXPECT_EQ(r.read<std::uint32_t>(), 1u);
  EXPECT_EQ(r.read_string(), "Ann");
  EXPECT_EQ(r.read_string(), "");
}

std::string text_of_size(std::size_t size, char fill) {
  return std::string(size, fill);
}

// Fourteen texts of 5 MB: 70 MB in one array once listed.
void fourteen_big_names(Rows& rows) {
  // The letters a to n give fourteen different names, 70,000,000 bytes together against the array
  // limit of 67,108,864.
  for (char c = 'a'; c < 'a' + 14; ++c) rows.contact(text_of_size(5 * kMB, c));
}

// `count` times the escape of U+0001, as quoted texts show it.
std::string escaped_controls(std::size_t count) {
  // Each escape is five characters long, so 1024 of them make 5120.
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += "\\u{1}";
  return out;
}

const std::string kArrayOverLimit =
    std::string(kInternal) + "encoding reply: message over the bus's limit of 64 MiB per array";

// The first four cases overflow a single array, the fifth the whole message. In the last three the
// request fits the bus, but an error repeating its text in full would be far too long.
INSTANTIATE_TEST_SUITE_P(
    Table, OversizedTest,
    ::testing::Values(
        Oversized{"QueryDataOfTwo34MBBlobs",
                  [](Rows& rows) {
                    // Raw contact 2, the id the query asks for. One blob of 34,000,000 bytes fits
                    // an array; two make 68,000,000 and do not.
                    const auto raw = rows.contact("Blobs");
                    const std::vector<std::uint8_t> blob(34 * kMB, 7);
                    rows.data(raw, {}, blob);
                    rows.data(raw, {}, blob);
                  },
                  "QueryData", [](Writer& w) { w.append(2u).append(""); },
                  [] { return kArrayOverLimit; }},
        Oversized{"GetDataOfFourteen5MBTexts",
                  [](Rows& rows) {
                    // Ann has no data rows, so this one gets id 1. Its fourteen fields share one
                    // dictionary array in the reply, so a single row passes the array limit.
                    rows.data(rows.contact("Texts"),
                              std::vector<std::string>(14, text_of_size(5 * kMB, 't')));
                  },
                  "GetData", [](Writer& w) { w.append(1u); }, [] { return kArrayOverLimit; }},
        Oversized{"QueryContactsOverFourteen5MBNames", fourteen_big_names, "QueryContacts",
                  [](Writer& w) { w.append(""); }, [] { return kArrayOverLimit; }},
        Oversized{"QueryContactsFullOverFourteen5MBNames", fourteen_big_names, "QueryContactsFull",
                  [](Writer& w) { w.append(""); }, [] { return kArrayOverLimit; }},
        Oversized{"GetRawContactOfThree45MBTexts",
                  [](Rows& rows) {
                    // Attached to contact 1, as raw contact 2. Each text stays below 64 MiB, but
                    // together they are 135,000,000 bytes, over the 134,217,728 of a whole
                    // message. This is why the error names the other limit.
                    rows.raw_contact(1, text_of_size(45 * kMB, 'd'), text_of_size(45 * kMB, 'a'),
                                     text_of_size(45 * kMB, 's'));
                  },
                  "GetRawContact", [](Writer& w) { w.append(2u); },
                  [] {
                    return std::string(kInternal) +
                           "encoding reply: message over the bus's limit of 128 MiB";
                  }},
        Oversized{"AddDataWithA30MBKeyOfControls", [](Rows&) {}, "AddData",
                  [](Writer& w) {
                    // The value is an ordinary string, so the key alone causes the refusal.
                    // Escaped in full it would grow fivefold, to 150,000,000 bytes.
                    w.append(1u).append(kCustom).open_array("{sv}").open_dict_entry("sv");
                    w.append(text_of_size(30 * kMB, '\x01')).append_variant("s", "x");
                    w.close().close();
                  },
                  [] {
                    // The cut counts bytes of the key before escaping: 1024 bytes become 1024
                    // escapes, and the note gives the original size.
                    return std::string(kInvalidReply) + "invalid raw fallback key \"" +
                           escaped_controls(1024) +
                           "\" (first 1024 of 30000000 bytes) (must be data1..data14 or blob)";
                  }},
        Oversized{"ApplyBatchWithA30MBKindOfControls", [](Rows&) {}, "ApplyBatch",
                  [](Writer& w) {
                    // The unknown kind is the first operation, and operations are numbered from 0.
                    batch::append_ops(w, {{text_of_size(30 * kMB, '\x01'), ""}});
                  },
                  [] {
                    return std::string(kInvalidReply) + "operation #0: unknown kind \"" +
                           escaped_controls(1024) + "\" (first 1024 of 30000000 bytes)";
                  }},
        Oversized{"InsertRawContactWithA30MBKeyHoldingInt32", [](Rows&) {}, "InsertRawContact",
                  [](Writer& w) {
                    w.open_array("{sv}").open_dict_entry("sv");
                    w.append(text_of_size(30 * kMB, 'k')).append_variant("i", 1);
                    w.close().close();
                  },
                  [] {
                    // This message shows the key without quotes and marks the cut with dots. The
                    // type error is about the value, yet the key must be shortened all the same.
                    return std::string(kInvalidReply) + "key " + text_of_size(1024, 'k') +
                           "... (first 1024 of 30000000 bytes): expected string, got Int32";
                  }}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace kinroll::testing
