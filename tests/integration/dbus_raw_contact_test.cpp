/*
 * Drives the raw contact calls over D-Bus and compares what comes back, as short lines of text,
 * with the expected lines. The fixture's helpers turn a call into an id or into a one-line summary
 * of the stored row, and an error becomes text of the same kind. The tests then compare the
 * signals gathered since watch_signals() and the counter in the database with the writes they
 * made. The parameterised suite builds on the same fixture and runs one body over several
 * malformed dictionaries.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "service_fixture.hpp"

namespace kinroll::testing {
namespace {

using Writer = platform::MessageWriter;

class RawContactMethodsTest : public ServiceTest {
 protected:
  std::uint32_t insert(const std::vector<std::pair<std::string, std::string>>& fields) {
    auto reply = call("InsertRawContact", [&](Writer& w) { append_text_dict(w, fields); });
    // ASSERT_TRUE needs a function that returns void, so a failed call is recorded with
    // EXPECT_TRUE here.
    EXPECT_TRUE(reply.ok()) << outcome(reply);
    return platform::MessageReader(reply.message.get()).read<std::uint32_t>();
  }

  // GetRawContact's struct with the timestamps replaced by whether they are set.
  std::string get(std::uint32_t id) {
    auto reply = call("GetRawContact", [&](Writer& w) { w.append(id); });
    // A refusal is returned as text, so a test can compare it in the same way as a row.
    if (!reply.ok()) return outcome(reply);
    platform::MessageReader r(reply.message.get());
    // In D-Bus type codes u is a uint32, s a string and x an int64; the reads below must follow
    // this order.
    EXPECT_TRUE(r.enter_struct("uussssuxx"));
    std::string out = std::to_string(r.read<std::uint32_t>());
    out += " " + std::to_string(r.read<std::uint32_t>());
    for (int i = 0; i < 4; ++i) out += " [" + std::string(r.read_string()) + "]";
    out += " v" + std::to_string(r.read<std::uint32_t>());
    const auto created = r.read<std::int64_t>();
    const auto updated = r.read<std::int64_t>();
    // Equal stamps count as timed, so a row that was never updated passes as well; a creation time
    // of zero does not.
    out += created > 0 && updated >= created ? " timed" : " untimed";
    return out;
  }
};

TEST_F(RawContactMethodsTest, InsertReadUpdateDeleteAndTheirSignals) {
  watch_signals();
  const auto id = insert({});
  // A dictionary without account_type gets the local type. The brackets hold account_name,
  // account_type, display_name and sourceid, in that order.
  EXPECT_EQ(get(id), "1 1 [] [org.quorvel.local] [] [] v1 timed");
  const auto ann = insert({{"display_name", "Ann"},
                           {"account_type", ""},
                           {"sourceid", "s-9"},
                           {"nickname", "ignored"}});
  EXPECT_EQ(get(ann), "2 2 [] [] [Ann] [s-9] v1 timed");

  // An update touches only the keys it names: sourceid stays s-9 while the version goes from 1 to
  // 2.
  EXPECT_EQ(outcome(call("UpdateRawContact",
                         [&](Writer& w) {
                           w.append(ann);
                           append_text_dict(w, {{"display_name", "Bob"}, {"account_name", "me"}});
                         })),
            "ok");
  EXPECT_EQ(get(ann), "2 2 [me] [] [Bob] [s-9] v2 timed");
  // An update without fields is still a change: the version goes from 2 to 3 and a second
  // "updated" signal is expected below.
  EXPECT_EQ(outcome(call("UpdateRawContact",
                         [&](Writer& w) {
                           w.append(ann);
                           append_text_dict(w, {});
                         })),
            "ok");
  EXPECT_EQ(get(ann), "2 2 [me] [] [Bob] [s-9] v3 timed");

  EXPECT_EQ(outcome(call("DeleteRawContact", [&](Writer& w) { w.append(ann); })), "ok");
  // Once deleted, the row is gone for a second delete, a read and an update alike.
  EXPECT_EQ(outcome(call("DeleteRawContact", [&](Writer& w) { w.append(ann); })),
            "error org.quorvel.Contacts1.Error.NotFound: no such row");
  EXPECT_EQ(get(ann), "error org.quorvel.Contacts1.Error.NotFound: no such row");
  EXPECT_EQ(outcome(call("UpdateRawContact",
                         [&](Writer& w) {
                           w.append(ann);
                           append_text_dict(w, {{"display_name", "Cy"}});
                         })),
            "error org.quorvel.Contacts1.Error.NotFound: no such row");

  EXPECT_EQ(collected(5),
            (std::vector<std::string>{"Changed 1 added", "Changed 2 added", "Changed 2 updated",
                                      "Changed 2 updated", "Changed 2 deleted"}));
  // The rename reached the contact that lists and searches show.
  EXPECT_EQ(
      harness_.open_db()->execAndGet("SELECT display_name FROM contacts WHERE _id = 2").getString(),
      "Bob");
  // Two inserts, two updates and one delete make 5; the refused delete and update are not counted.
  EXPECT_EQ(db_int("SELECT value FROM sync_state WHERE key = 'change_counter'"), 5);
}

TEST_F(RawContactMethodsTest, SignalIsSentBeforeTheReply) {
  watch_signals();
  // Sent without waiting for the answer, so that signal and reply are gathered in the order they
  // arrive.
  harness_.client().send(harness_.new_call("InsertRawContact", [](Writer& w) {
    append_text_dict(w, {{"display_name", "Ann"}});
  }));
  // D-Bus keeps the order of messages from one connection to another, so the order of arrival is
  // the order in which the daemon sent them.
  EXPECT_EQ(collected(2), (std::vector<std::string>{"Changed 1 added", "return"}));
}

struct RejectedInsert {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  std::function<void(Writer&)> fields;
  const char* error;
};

// Test names show the case's name, not the struct's bytes.
void PrintTo(const RejectedInsert& rejected, std::ostream* out) {
  *out << rejected.name;
}

class RejectedInsertTest : public RawContactMethodsTest,
                           public ::testing::WithParamInterface<RejectedInsert> {};

TEST_P(RejectedInsertTest, IsAnsweredWithInvalidArgumentAndWritesNothing) {
  // Watching starts before the call; otherwise a signal sent by mistake could be missed and the
  // last check would prove nothing.
  watch_signals();
  EXPECT_EQ(outcome(call("InsertRawContact", GetParam().fields)),
            std::string("error org.quorvel.Contacts1.Error.InvalidArgument: ") + GetParam().error);
  EXPECT_EQ(db_int("SELECT COUNT(*) FROM raw_contacts"), 0);
  EXPECT_EQ(db_int("SELECT value FROM sync_state WHERE key = 'change_counter'"), 0);
  EXPECT_EQ(collected_now(), std::vector<std::string>{}) << "no signal";
}

INSTANTIATE_TEST_SUITE_P(
    Values, RejectedInsertTest,
    ::testing::Values(
        RejectedInsert{"IgnoredKeyHoldingInt32",
                       [](Writer& w) {
                         // A key that is ignored when it holds a string still has its value's type
                         // checked.
                         w.open_array("{sv}");
                         w.open_dict_entry("sv").append("nickname").append_variant("i", 1).close();
                         w.close();
                       },
                       "key nickname: expected string, got Int32"},
        RejectedInsert{"DisplayNameHoldingBytes",
                       [](Writer& w) {
                         w.open_array("{sv}").open_dict_entry("sv").append("display_name");
                         // Each close() ends the innermost open container: here the variant, on
                         // the next line the dictionary entry and then the array.
                         w.open_variant("ay").append_bytes(std::vector<std::uint8_t>{1}).close();
                         w.close().close();
                       },
                       "key display_name: expected string, got Bytes"},
        RejectedInsert{"DisplayNameHoldingBool",
                       [](Writer& w) {
                         // A boolean is refused by its type code alone, whereas Int32 and Bytes
                         // are reported together with the key that held them.
                         w.open_array("{sv}").open_dict_entry("sv").append("display_name");
                         w.append_variant("b", true).close().close();
                       },
                       "unsupported D-Bus value type: b"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(RawContactMethodsTest, WrongSignatureIsRefusedByTheBusLayerBeforeTheStore) {
  // A string where a uint32 belongs gets the bus's own error name. The 0u below has the right
  // type, so it gets as far as the store's NotFound.
  auto reply = call("GetRawContact", [](Writer& w) { w.append("1"); });
  EXPECT_EQ(reply.error_name, "org.freedesktop.DBus.Error.InvalidArgs");
  auto missing = call("GetRawContact", [](Writer& w) { w.append(0u); });
  EXPECT_EQ(outcome(missing), "error org.quorvel.Contacts1.Error.NotFound: no such row");
  auto unknown = call("NoSuchMethod");
  EXPECT_EQ(unknown.error_name, "org.freedesktop.DBus.Error.UnknownMethod");
}

}  // namespace
}  // namespace kinroll::testing
