#include <gtest/gtest.h>

#include <ostream>

#include "mimetypes.hpp"
#include "service_fixture.hpp"

namespace kinroll::testing {
namespace {

using Writer = platform::MessageWriter;
using Reader = platform::MessageReader;

// One field value as a test reads it: s:text, i:42 or ay:1,2.
std::string describe_variant(Reader& r) {
  // The signature is needed twice: to enter the variant and as the prefix of the text. A type
  // outside the three branches yields just the signature and a colon.
  const auto signature = r.variant_signature();
  EXPECT_TRUE(r.enter_variant(signature.c_str()));
  std::string out = signature + ":";
  if (signature == "s") {
    out += r.read_string();
  } else if (signature == "i") {
    out += std::to_string(r.read<std::int32_t>());
  } else if (signature == "ay") {
    std::string bytes;
    // Each byte is printed as a number, with a comma only once something precedes it: {1, 2} gives
    // ay:1,2 and an empty array gives ay: with nothing after it.
    for (auto byte : r.read_bytes()) bytes += (bytes.empty() ? "" : ",") + std::to_string(byte);
    out += bytes;
  }
  r.exit();
  return out;
}

// A data row struct as "id mimetype raw {key=value ...} primary super version".
std::string describe_data_row(Reader& r) {
  // Fields can only be read in signature order, and each statement below makes a single read,
  // because the operands of + have no fixed evaluation order.
  EXPECT_TRUE(r.enter_struct("usua{sv}bbu"));
  std::string out = std::to_string(r.read<std::uint32_t>());
  out += " " + std::string(r.read_string());
  out += " " + std::to_string(r.read<std::uint32_t>()) + " {";
  EXPECT_TRUE(r.enter_array("{sv}"));
  bool first = true;
  // Entering fails at the end of the array, which ends the loop. Keys stay in the order the
  // service sent them, so the expected texts pin that order too.
  while (r.enter_dict_entry("sv")) {
    out += (first ? "" : " ") + std::string(r.read_string()) + "=";
    out += describe_variant(r);
    r.exit();
    first = false;
  }
  r.exit();
  out += "}";
  // The two flags make a fixed pair: -- for neither, P- for primary only, PS for both.
  out += r.read<bool>() ? " P" : " -";
  out += r.read<bool>() ? "S" : "-";
  out += " v" + std::to_string(r.read<std::uint32_t>());
  r.exit();
  return out;
}

// Gives the tests one helper per call. Those ending in a plain id or a list expect success, while
// add and get let a refusal through so that a test can compare its text.
class DataMethodsTest : public ServiceTest {
 protected:
  std::uint32_t insert_raw(const std::string& name) {
    auto reply = call("InsertRawContact", [&](Writer& w) {
      append_text_dict(w, {{"display_name", name}});
    });
    EXPECT_TRUE(reply.ok()) << outcome(reply);
    return Reader(reply.message.get()).read<std::uint32_t>();
  }

  // The entries callback writes into an array that is already open and must leave it open. An
  // empty callback means no fields; the check is needed because calling an empty std::function
  // throws.
  BusClient::Reply add(std::uint32_t raw, const std::string& mimetype,
                       const std::function<void(Writer&)>& entries) {
    return call("AddData", [&](Writer& w) {
      w.append(raw).append(mimetype).open_array("{sv}");
      if (entries) entries(w);
      w.close();
    });
  }

  // After a refusal the result is 0, so no id is read out of an error message and the test goes on
  // to report its other failures.
  std::uint32_t add_ok(std::uint32_t raw, const std::string& mimetype,
                       const std::function<void(Writer&)>& entries) {
    auto reply = add(raw, mimetype, entries);
    EXPECT_TRUE(reply.ok()) << outcome(reply);
    return reply.ok() ? Reader(reply.message.get()).read<std::uint32_t>() : 0;
  }

  // Returns either the described row or the error text, so the same comparison serves for present
  // and missing rows.
  std::string get(std::uint32_t id) {
    auto reply = call("GetData", [&](Writer& w) { w.append(id); });
    if (!reply.ok()) return outcome(reply);
    Reader r(reply.message.get());
    return describe_data_row(r);
  }

  // An empty mimetype asks for rows of every type. The rows are kept in reply order, which makes a
  // comparison with a literal vector a check of the sorting as well.
  std::vector<std::string> query(std::uint32_t raw, const std::string& mimetype) {
    auto reply = call("QueryData", [&](Writer& w) { w.append(raw).append(mimetype); });
    EXPECT_TRUE(reply.ok()) << outcome(reply);
    std::vector<std::string> rows;
    Reader r(reply.message.get());
    // The element type is written with its parentheses here, while describe_data_row enters the
    // struct with the bare field list.
    EXPECT_TRUE(r.enter_array("(usua{sv}bbu)"));
    while (!r.at_end()) rows.push_back(describe_data_row(r));
    r.exit();
    return rows;
  }
};

// Expects an open {sv} array and leaves it open, so several calls can follow one another.
void entry_s(Writer& w, const char* key, const std::string& value) {
  w.open_dict_entry("sv").append(key).append_variant("s", value).close();
}
void entry_i(Writer& w, const char* key, std::int32_t value) {
  w.open_dict_entry("sv").append(key).append_variant("i", value).close();
}

TEST_F(DataMethodsTest, PhoneRowRoundTripsWithItsSignals) {
  watch_signals();
  const auto raw = insert_raw("Ann");
  const auto phone = add_ok(raw, kPhone, [](Writer& w) {
    entry_s(w, "number", "+4930123456789");
    entry_i(w, "type", 2);
    entry_s(w, "data7", "ignored: not a phone key");
  });
  // The daemon gives the number its normalised form.
  EXPECT_EQ(get(phone), "1 " + std::string(kPhone) +
                            " 1 {normalized_number=s:+4930123456789 number=s:+4930123456789 "
                            "type=i:2} -- v1");

  EXPECT_EQ(outcome(call("UpdateData",
                         [&](Writer& w) {
                           w.append(phone).open_array("{sv}");
                           entry_s(w, "label", "work");
                           w.close();
                         })),
            "ok");
  EXPECT_EQ(get(phone), "1 " + std::string(kPhone) +
                            " 1 {label=s:work normalized_number=s:+4930123456789 "
                            "number=s:+4930123456789 type=i:2} -- v2");
  EXPECT_EQ(outcome(call("DeleteData", [&](Writer& w) { w.append(phone); })), "ok");
  EXPECT_EQ(get(phone), "error org.quorvel.Contacts1.Error.NotFound: no such row");
  EXPECT_EQ(outcome(call("DeleteData", [&](Writer& w) { w.append(phone); })),
            "error org.quorvel.Contacts1.Error.NotFound: no such row");

  EXPECT_EQ(collected(4), (std::vector<std::string>{"Changed 1 added", "Changed 1 updated",
                                                    "Changed 1 updated", "Changed 1 updated"}));
  EXPECT_EQ(collected_now().size(), 4u) << "the failed delete sends nothing";
  EXPECT_EQ(db_int("SELECT version FROM raw_contacts WHERE _id = 1"), 4);
}

TEST_F(DataMethodsTest, QueryDataListsRowsInIdOrderAndFiltersByMimetype) {
  const auto raw = insert_raw("Ann");
  const auto other = insert_raw("Bob");
  add_ok(raw, kEmail, [](Writer& w) { entry_s(w, "address", "a@x"); });
  add_ok(other, kEmail, [](Writer& w) { entry_s(w, "address", "b@x"); });
  add_ok(raw, kPhone, [](Writer& w) { entry_s(w, "number", "1"); });
  add_ok(raw, "vnd.example/custom", [](Writer& w) {
    entry_i(w, "data3", 7);
    w.open_dict_entry("sv").append("blob").open_variant("ay");
    w.append_bytes(std::vector<std::uint8_t>{}).close().close();
  });
  EXPECT_EQ(query(raw, ""),
            (std::vector<std::string>{
                "1 " + std::string(kEmail) + " 1 {address=s:a@x} -- v1",
                "3 " + std::string(kPhone) + " 1 {normalized_number=s:1 number=s:1} -- v1",
                "4 vnd.example/custom 1 {blob=ay: data3=s:7} -- v1"}));
  EXPECT_EQ(query(raw, kEmail),
            (std::vector<std::string>{"1 " + std::string(kEmail) + " 1 {address=s:a@x} -- v1"}));
  EXPECT_EQ(query(raw, "vnd.unknown"), std::vector<std::string>{});
  EXPECT_EQ(query(999, ""), std::vector<std::string>{});

  // Rows of a soft-deleted raw contact stay readable; adding to it is refused.
  EXPECT_EQ(outcome(call("DeleteRawContact", [&](Writer& w) { w.append(other); })), "ok");
  EXPECT_EQ(query(other, "").size(), 1u);
  EXPECT_EQ(outcome(add(other, kPhone, {})),
            "error org.quorvel.Contacts1.Error.NotFound: no such row");
  EXPECT_EQ(outcome(add(77, kPhone, {})),
            "error org.quorvel.Contacts1.Error.NotFound: no such row");
}

// The patch holds an Int64, which an existing row would refuse with InvalidArgument. Getting
// NotFound instead shows that the lookup of row 42 comes first.
TEST_F(DataMethodsTest, UpdateOfAMissingRowIsNotFoundBeforeThePatchIsRead) {
  const auto reply = call("UpdateData", [](Writer& w) {
    w.append(42u).open_array("{sv}").open_dict_entry("sv").append("type");
    w.append_variant("x", std::int64_t{5}).close().close();
  });
  EXPECT_EQ(outcome(reply), "error org.quorvel.Contacts1.Error.NotFound: no such row");
}

// One row of the table below. The entries callback runs twice per test, once for each call, so it
// must not use up any state; error is the text after the InvalidArgument prefix.
struct RejectedFields {
  const char* name;
  const char* mimetype;
  std::function<void(Writer&)> entries;
  std::string error;
};

// Test names show the case's name, not the struct's bytes.
void PrintTo(const RejectedFields& rejected, std::ostream* out) {
  *out << rejected.name;
}

// Adds the parameter through WithParamInterface because the base already derives from the
// googletest fixture class; TestWithParam would bring in a second one.
class RejectedFieldsTest : public DataMethodsTest,
                           public ::testing::WithParamInterface<RejectedFields> {};

// Both calls must refuse the same entries with the same text, so the update needs an existing row
// of the same mimetype. That row is made without fields.
TEST_P(RejectedFieldsTest, AddAndUpdateAnswerInvalidArgumentAndWriteNothing) {
  const auto raw = insert_raw("Ann");
  const auto row = add_ok(raw, GetParam().mimetype, {});
  // Starts after the set-up, so that its two signals do not end up in the list that must be empty.
  watch_signals();
  const std::string expected =
      "error org.quorvel.Contacts1.Error.InvalidArgument: " + GetParam().error;
  EXPECT_EQ(outcome(add(raw, GetParam().mimetype, GetParam().entries)), expected);
  EXPECT_EQ(outcome(call("UpdateData",
                         [&](Writer& w) {
                           w.append(row).open_array("{sv}");
                           GetParam().entries(w);
                           w.close();
                         })),
            expected);
  // The one row is that of the set-up, still at version 1: the refused add left nothing behind and
  // the refused update did not touch it.
  EXPECT_EQ(db_int("SELECT COUNT(*) FROM data"), 1);
  EXPECT_EQ(db_int("SELECT data_version FROM data"), 1);
  // The insert and the set-up add account for 2; a refused call that still counted as a change
  // would raise it.
  EXPECT_EQ(db_int("SELECT value FROM sync_state WHERE key = 'change_counter'"), 2);
  EXPECT_EQ(collected_now(), std::vector<std::string>{});
}

// For values that entry_s and entry_i cannot express. The callback must write exactly one variant,
// as the sv entry requires.
void entry_with(Writer& w, const char* key, const std::function<void(Writer&)>& value) {
  w.open_dict_entry("sv").append(key);
  value(w);
  w.close();
}

// The first seven cases have a type that no key takes, so the error names the D-Bus signature. The
// next two send an accepted type to the wrong named key, and the last two break the rules for raw
// keys. The case names become test names, so they must be alphanumeric and unique.
INSTANTIATE_TEST_SUITE_P(
    Values, RejectedFieldsTest,
    ::testing::Values(
        RejectedFields{"Int64", kPhone,
                       [](Writer& w) {
                         // The value 5 would fit an Int32; it is refused for its type, with no
                         // narrowing.
                         entry_with(w, "type",
                                    [](Writer& v) { v.append_variant("x", std::int64_t{5}); });
                       },
                       "unsupported D-Bus value type: x"},
        RejectedFields{"Bool", kPhone,
                       [](Writer& w) {
                         entry_with(w, "type", [](Writer& v) { v.append_variant("b", true); });
                       },
                       "unsupported D-Bus value type: b"},
        RejectedFields{
            "Uint32", kPhone,
            [](Writer& w) { entry_with(w, "type", [](Writer& v) { v.append_variant("u", 2u); }); },
            "unsupported D-Bus value type: u"},
        RejectedFields{"NestedVariant", kPhone,
                       [](Writer& w) {
                         // The inner string alone would be accepted, but a variant in a variant is
                         // not unwrapped, so the error names v and not s.
                         entry_with(w, "number", [](Writer& v) {
                           v.open_variant("v").append_variant("s", std::string("1")).close();
                         });
                       },
                       "unsupported D-Bus value type: v"},
        RejectedFields{"StringArray", kPhone,
                       [](Writer& w) {
                         entry_with(w, "number", [](Writer& v) {
                           v.open_variant("as").open_array("s").append("1").close().close();
                         });
                       },
                       "unsupported D-Bus value type: as"},
        RejectedFields{"Dictionary", kPhone,
                       [](Writer& w) {
                         // The dictionary is empty: its signature is enough to have it refused.
                         entry_with(w, "number", [](Writer& v) {
                           v.open_variant("a{sv}").open_array("{sv}").close().close();
                         });
                       },
                       "unsupported D-Bus value type: a{sv}"},
        RejectedFields{"Struct", kPhone,
                       [](Writer& w) {
                         // The variant is opened with the parentheses and the struct without them;
                         // the error repeats the variant's form. Two closes follow, struct first.
                         entry_with(w, "number", [](Writer& v) {
                           v.open_variant("(ss)").open_struct("ss").append("a").append("b");
                           v.close().close();
                         });
                       },
                       "unsupported D-Bus value type: (ss)"},
        RejectedFields{"TypeAsText", kPhone, [](Writer& w) { entry_s(w, "type", "2"); },
                       "type mismatch for key type: expected Int32, got Text"},
        RejectedFields{"NumberAsInt32", kPhone, [](Writer& w) { entry_i(w, "number", 5); },
                       "type mismatch for key number: expected Text, got Int32"},
        RejectedFields{"BadRawKey", "vnd.example/custom",
                       [](Writer& w) { entry_s(w, "data15", "x"); },
                       "invalid raw fallback key \"data15\" (must be data1..data14 or blob)"},
        RejectedFields{"BlobAsText", "vnd.example/custom",
                       [](Writer& w) { entry_s(w, "blob", "x"); },
                       "type mismatch for key blob: expected Bytes, got Text"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace kinroll::testing
