/*
 * Checks the translation between named contact fields and the numbered columns of a data row, in
 * both directions. A table written out here gives the expected key, column and value kind for each
 * known mimetype; other mimetypes take the raw keys data1 to data14 and blob. Resolving a field
 * map and building a row or a patch from it must fail alike, so each error case goes through all
 * three calls. The other tests place values in columns and read stored rows back, where a number
 * that can't be parsed is left out instead of raising an error.
 */
#include "model/data_fields.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kinroll::model {

// Readable names in failure messages.
static void PrintTo(const DataSlot& slot, std::ostream* os) {
  // googletest finds these functions by argument-dependent lookup, so they stand in the namespace
  // of the printed types and not in the unnamed one below.
  if (slot.is_blob()) {
    *os << "Blob";
  } else {
    *os << "Data(" << slot.column << ")";
  }
}
static void PrintTo(FieldKind kind, std::ostream* os) {
  *os << field_kind_name(kind);
}

namespace {

using Pairs = std::vector<std::pair<DataSlot, FieldValue>>;

// Not in the catalogue, so its fields are addressed by raw keys.
constexpr std::string_view kUnknownMime = "vnd.example.cursor.item/custom";

Bytes bytes(std::initializer_list<std::uint8_t> b) {
  return Bytes(b);
}

// Runs `step`, which must throw a ResolveError, and returns it.
template <class Step>
ResolveError expect_resolve_error(Step&& step) {
  // Another exception type isn't caught and fails the test by itself. When nothing is thrown, the
  // failure is recorded and a placeholder error is returned, so that the caller's comparisons
  // still run.
  try {
    step();
  } catch (const ResolveError& e) {
    return e;
  }
  ADD_FAILURE() << "no ResolveError thrown";
  return ResolveError::invalid_raw_key("<none>");
}

// ---------------------------------------------------------------------------------------------
// The catalogue

struct CatalogueRow {
  std::string_view mimetype;
  std::string_view key;
  DataSlot slot;
  // The kind of value that writing the key demands and reading it yields.
  FieldKind kind;
};

constexpr auto T = FieldKind::Text;
constexpr auto I = FieldKind::Int32;
constexpr auto B = FieldKind::Bytes;
// Numbers are one-based, as in the column names data1 to data14; data15 is reached through
// DataSlot::blob() instead.
constexpr DataSlot d(int n) {
  return DataSlot::data(n);
}

// Every known mimetype and key, in catalogue order.
const std::vector<CatalogueRow> kCatalogueTable = {
    {"vnd.android.cursor.item/name", "display_name", d(1), T},
    {"vnd.android.cursor.item/name", "given_name", d(2), T},
    {"vnd.android.cursor.item/name", "family_name", d(3), T},
    {"vnd.android.cursor.item/name", "prefix", d(4), T},
    {"vnd.android.cursor.item/name", "middle_name", d(5), T},
    {"vnd.android.cursor.item/name", "suffix", d(6), T},
    {"vnd.android.cursor.item/name", "phonetic_given", d(7), T},
    {"vnd.android.cursor.item/name", "phonetic_middle", d(8), T},
    {"vnd.android.cursor.item/name", "phonetic_family", d(9), T},
    {"vnd.android.cursor.item/nickname", "name", d(1), T},
    {"vnd.android.cursor.item/nickname", "type", d(2), I},
    {"vnd.android.cursor.item/nickname", "label", d(3), T},
    {"vnd.android.cursor.item/email_v2", "address", d(1), T},
    {"vnd.android.cursor.item/email_v2", "type", d(2), I},
    {"vnd.android.cursor.item/email_v2", "label", d(3), T},
    {"vnd.android.cursor.item/email_v2", "display_name", d(4), T},
    {"vnd.android.cursor.item/phone_v2", "number", d(1), T},
    {"vnd.android.cursor.item/phone_v2", "type", d(2), I},
    {"vnd.android.cursor.item/phone_v2", "label", d(3), T},
    {"vnd.android.cursor.item/phone_v2", "normalized_number", d(4), T},
    {"vnd.android.cursor.item/organization", "company", d(1), T},
    {"vnd.android.cursor.item/organization", "type", d(2), I},
    {"vnd.android.cursor.item/organization", "label", d(3), T},
    {"vnd.android.cursor.item/organization", "title", d(4), T},
    {"vnd.android.cursor.item/organization", "department", d(5), T},
    {"vnd.android.cursor.item/organization", "job_description", d(6), T},
    {"vnd.android.cursor.item/organization", "symbol", d(7), T},
    {"vnd.android.cursor.item/organization", "phonetic_name", d(8), T},
    {"vnd.android.cursor.item/organization", "office_location", d(9), T},
    {"vnd.android.cursor.item/postal-address_v2", "formatted_address", d(1), T},
    {"vnd.android.cursor.item/postal-address_v2", "type", d(2), I},
    {"vnd.android.cursor.item/postal-address_v2", "label", d(3), T},
    {"vnd.android.cursor.item/postal-address_v2", "street", d(4), T},
    {"vnd.android.cursor.item/postal-address_v2", "pobox", d(5), T},
    {"vnd.android.cursor.item/postal-address_v2", "neighborhood", d(6), T},
    {"vnd.android.cursor.item/postal-address_v2", "city", d(7), T},
    {"vnd.android.cursor.item/postal-address_v2", "region", d(8), T},
    {"vnd.android.cursor.item/postal-address_v2", "postcode", d(9), T},
    {"vnd.android.cursor.item/postal-address_v2", "country", d(10), T},
    {"vnd.android.cursor.item/im", "data", d(1), T},
    {"vnd.android.cursor.item/im", "type", d(2), I},
    {"vnd.android.cursor.item/im", "label", d(3), T},
    {"vnd.android.cursor.item/im", "protocol", d(5), I},
    {"vnd.android.cursor.item/im", "custom_protocol", d(6), T},
    {"vnd.android.cursor.item/website", "url", d(1), T},
    {"vnd.android.cursor.item/website", "type", d(2), I},
    {"vnd.android.cursor.item/website", "label", d(3), T},
    {"vnd.android.cursor.item/contact_event", "start_date", d(1), T},
    {"vnd.android.cursor.item/contact_event", "type", d(2), I},
    {"vnd.android.cursor.item/contact_event", "label", d(3), T},
    {"vnd.android.cursor.item/note", "note", d(1), T},
    {"vnd.android.cursor.item/photo", "photo_file_id", d(14), I},
    {"vnd.android.cursor.item/photo", "photo", DataSlot::blob(), B},
};

TEST(DataFieldsCatalogue, ListsEveryMimetypeAndKeyInOrder) {
  std::vector<std::string_view> mimetypes;
  // The rows of one mimetype stand together in the table, so comparing with the last entry is
  // enough to list each mimetype once.
  for (const auto& row : kCatalogueTable) {
    if (mimetypes.empty() || mimetypes.back() != row.mimetype) mimetypes.push_back(row.mimetype);
  }
  ASSERT_EQ(mimetypes.size(), 11u);

  const auto all = catalogue();
  ASSERT_EQ(all.size(), mimetypes.size());
  std::size_t next = 0;
  for (std::size_t m = 0; m < all.size(); ++m) {
    SCOPED_TRACE(mimetypes[m]);
    EXPECT_EQ(all[m].mimetype, mimetypes[m]);
    const auto known_fields = fields_for_mimetype(mimetypes[m]);
    ASSERT_TRUE(known_fields.has_value());
    // Compares addresses: the lookup must hand out the catalogue's own field list and not a copy
    // of it.
    EXPECT_EQ(known_fields->data(), all[m].fields.data());
    for (const auto& known : *known_fields) {
      // `next` runs through the table across all mimetypes, so an extra key puts the rest out of
      // step. The check comes before the index is used: the table has 53 rows, and a 54th key
      // stops the test here instead of reading past the end.
      ASSERT_LT(next, kCatalogueTable.size());
      const auto& want = kCatalogueTable[next++];
      EXPECT_EQ(want.mimetype, mimetypes[m]);
      EXPECT_EQ(known.key, want.key);
      EXPECT_EQ(known.slot, want.slot) << known.key;
      EXPECT_EQ(known.kind, want.kind) << known.key;
    }
  }
  // Catches keys missing at the end, which the loop can't notice because it follows the catalogue
  // and not the table.
  EXPECT_EQ(next, kCatalogueTable.size());
}

TEST(DataFieldsCatalogue, NamedConstantsAreTheCatalogueMimetypes) {
  // Listed in catalogue order, since the comparison below goes by position.
  const std::vector<std::string_view> constants = {
      kMimeName, kMimeNickname, kMimeEmail, kMimePhone, kMimeOrganization, kMimePostal,
      kMimeIm,   kMimeWebsite,  kMimeEvent, kMimeNote,  kMimePhoto};
  const auto all = catalogue();
  ASSERT_EQ(all.size(), constants.size());
  for (std::size_t i = 0; i < constants.size(); ++i) EXPECT_EQ(all[i].mimetype, constants[i]);
  EXPECT_EQ(kMimePhone, "vnd.android.cursor.item/phone_v2");
}

TEST(DataFieldsCatalogue, MatchesMimetypesExactlyAndCaseSensitively) {
  // Near misses of the phone mimetype, by letter case, a stray space or a changed ending, along
  // with the empty text. There is no prefix match in either direction: both phone and phone_v2x
  // are unknown.
  for (const std::string_view other :
       {"", "vnd.android.cursor.item/Phone_v2", "VND.ANDROID.CURSOR.ITEM/PHONE_V2",
        "vnd.android.cursor.item/phone_v2 ", " vnd.android.cursor.item/phone_v2",
        "vnd.android.cursor.item/phone", "vnd.android.cursor.item/phone_v2x",
        "vnd.android.cursor.item/"}) {
    EXPECT_FALSE(fields_for_mimetype(other).has_value()) << other;
  }
}

TEST(DataFieldsKinds, PrintedNamesAndKindOfValues) {
  EXPECT_EQ(field_kind_name(FieldKind::Text), "Text");
  EXPECT_EQ(field_kind_name(FieldKind::Int32), "Int32");
  EXPECT_EQ(field_kind_name(FieldKind::Bytes), "Bytes");
  // The kind depends on the type the value holds, not on its content.
  EXPECT_EQ(kind_of(FieldValue(std::string("x"))), FieldKind::Text);
  EXPECT_EQ(kind_of(FieldValue(std::int32_t{2})), FieldKind::Int32);
  EXPECT_EQ(kind_of(FieldValue(bytes({1, 2}))), FieldKind::Bytes);
}

// ---------------------------------------------------------------------------------------------
// Raw keys of mimetypes outside the catalogue

struct RawKeyCase {
  std::string key;
  std::optional<DataSlot> slot;  // nothing: rejected with InvalidRawKey
};
// Stands in the unnamed namespace because the case type does, and lookup goes by the type's
// namespace.
void PrintTo(const RawKeyCase& c, std::ostream* os) {
  *os << "key " << c.key;
}

class DataFieldsRawKey : public ::testing::TestWithParam<RawKeyCase> {};

TEST_P(DataFieldsRawKey, ParsesTheKey) {
  const auto& c = GetParam();
  // A value of the kind the slot takes, so an accepted key can't fail on its type. For a rejected
  // key the value is text, and the error must still be about the key.
  const FieldValue value =
      c.slot && c.slot->is_blob() ? FieldValue(bytes({7})) : FieldValue(std::string("v"));
  if (c.slot) {
    const auto pairs = resolve(kUnknownMime, {{c.key, value}});
    EXPECT_EQ(pairs, (Pairs{{*c.slot, value}}));
  } else {
    const auto e = expect_resolve_error([&] { resolve(kUnknownMime, {{c.key, value}}); });
    EXPECT_EQ(e.kind(), ResolveError::Kind::InvalidRawKey);
    EXPECT_EQ(e.key(), c.key);
  }
}

// After data come an optional single plus and decimal digits, and the number must be 1 to 14. So
// data+09 is column 9, while data0, data15 and data-1 are rejected. 4294967297 is 2^32 + 1 and
// would wrap to 1 in 32 bits; 18446744073709551616 is 2^64 and overflows 64 bits. A long run of
// leading zeros before a 1 is still column 1. Letter case counts, for data as for blob.
INSTANTIATE_TEST_SUITE_P(
    DataFields, DataFieldsRawKey,
    ::testing::Values(RawKeyCase{"data1", d(1)}, RawKeyCase{"data01", d(1)},
                      RawKeyCase{"data+1", d(1)}, RawKeyCase{"data0007", d(7)},
                      RawKeyCase{"data+09", d(9)}, RawKeyCase{"data10", d(10)},
                      RawKeyCase{"data14", d(14)}, RawKeyCase{"data014", d(14)},
                      RawKeyCase{"blob", DataSlot::blob()}, RawKeyCase{"data", std::nullopt},
                      RawKeyCase{"data0", std::nullopt}, RawKeyCase{"data00", std::nullopt},
                      RawKeyCase{"data15", std::nullopt}, RawKeyCase{"data-1", std::nullopt},
                      RawKeyCase{"data1x", std::nullopt}, RawKeyCase{"data+", std::nullopt},
                      RawKeyCase{"data-", std::nullopt}, RawKeyCase{"data++1", std::nullopt},
                      RawKeyCase{"data 1", std::nullopt}, RawKeyCase{"data1 ", std::nullopt},
                      RawKeyCase{"Data1", std::nullopt}, RawKeyCase{"DATA1", std::nullopt},
                      RawKeyCase{"Blob", std::nullopt}, RawKeyCase{"blob0", std::nullopt},
                      RawKeyCase{"data015", std::nullopt},
                      RawKeyCase{"data000000000000000000000001", d(1)},
                      RawKeyCase{"data4294967297", std::nullopt},
                      RawKeyCase{"data18446744073709551615", std::nullopt},
                      RawKeyCase{"data18446744073709551616", std::nullopt},
                      RawKeyCase{"number", std::nullopt}, RawKeyCase{"", std::nullopt}),
    [](const auto& p) { return "Case" + std::to_string(p.index); });

// ---------------------------------------------------------------------------------------------
// Error texts

struct ErrorCase {
  // Becomes the name of the test, so googletest requires it to be unique and made of letters,
  // digits and underscores.
  const char* name;
  std::string_view mimetype;
  std::string key;
  FieldValue value;
  ResolveError::Kind kind;
  std::string text;
};
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class DataFieldsResolveError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DataFieldsResolveError, FailsWithTheExactText) {
  const auto& c = GetParam();
  const auto e = expect_resolve_error([&] { resolve(c.mimetype, {{c.key, c.value}}); });
  EXPECT_EQ(e.kind(), c.kind);
  EXPECT_EQ(e.key(), c.key);
  EXPECT_EQ(std::string(e.what()), c.text);
  // The builders fail the same way.
  const auto e_row = expect_resolve_error([&] {
    build_new_row(1, c.mimetype, {{c.key, c.value}});
  });
  EXPECT_EQ(std::string(e_row.what()), c.text);
  const auto e_patch = expect_resolve_error([&] { build_patch(c.mimetype, {{c.key, c.value}}); });
  EXPECT_EQ(std::string(e_patch.what()), c.text);
}

using K = ResolveError::Kind;

INSTANTIATE_TEST_SUITE_P(
    DataFields, DataFieldsResolveError,
    ::testing::Values(
        ErrorCase{"PhoneTypeAsText", kMimePhone, "type", std::string("2"), K::TypeMismatch,
                  "type mismatch for key type: expected Int32, got Text"},
        ErrorCase{"PhoneNumberAsInt32", kMimePhone, "number", std::int32_t{5}, K::TypeMismatch,
                  "type mismatch for key number: expected Text, got Int32"},
        ErrorCase{"NameAsBytes", kMimeName, "display_name", bytes({1}), K::TypeMismatch,
                  "type mismatch for key display_name: expected Text, got Bytes"},
        ErrorCase{"PhotoAsText", kMimePhoto, "photo", std::string("x"), K::TypeMismatch,
                  "type mismatch for key photo: expected Bytes, got Text"},
        ErrorCase{"PhotoFileIdAsBytes", kMimePhoto, "photo_file_id", bytes({}), K::TypeMismatch,
                  "type mismatch for key photo_file_id: expected Int32, got Bytes"},
        ErrorCase{"RawBlobAsText", kUnknownMime, "blob", std::string("x"), K::TypeMismatch,
                  "type mismatch for key blob: expected Bytes, got Text"},
        ErrorCase{"RawBlobAsInt32", kUnknownMime, "blob", std::int32_t{1}, K::TypeMismatch,
                  "type mismatch for key blob: expected Bytes, got Int32"},
        ErrorCase{"RawDataAsBytes", kUnknownMime, "data01", bytes({1}), K::TypeMismatch,
                  "type mismatch for key data01: expected Text, got Bytes"},
        ErrorCase{"RawData15", kUnknownMime, "data15", std::string("x"), K::InvalidRawKey,
                  "invalid raw fallback key \"data15\" (must be data1..data14 or blob)"},
        ErrorCase{"RawEmptyKey", kUnknownMime, "", std::string("x"), K::InvalidRawKey,
                  "invalid raw fallback key \"\" (must be data1..data14 or blob)"},
        ErrorCase{
            "RawKeyQuoted", kUnknownMime, "a\"b\\c\nd\te", std::string("x"), K::InvalidRawKey,
            "invalid raw fallback key \"a\\\"b\\\\c\\nd\\te\" (must be data1..data14 or blob)"},
        ErrorCase{"RawKeyControl", kUnknownMime, std::string("x\x01", 2), bytes({}),
                  K::InvalidRawKey,
                  "invalid raw fallback key \"x\\u{1}\" (must be data1..data14 or blob)"},
        ErrorCase{"CapitalisedPhoneTakesRawPath", "vnd.android.cursor.item/Phone_v2", "number",
                  std::string("1"), K::InvalidRawKey,
                  "invalid raw fallback key \"number\" (must be data1..data14 or blob)"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DataFieldsResolve, TypeMismatchCarriesBothKinds) {
  const auto e = expect_resolve_error([] { resolve(kMimePhone, {{"type", std::string("2")}}); });
  EXPECT_EQ(e.kind(), ResolveError::Kind::TypeMismatch);
  EXPECT_EQ(e.key(), "type");
  // Both kinds can be read from the error, so a caller needn't take them from the message.
  EXPECT_EQ(e.expected(), FieldKind::Int32);
  EXPECT_EQ(e.given(), FieldKind::Text);
}

TEST(DataFieldsResolve, ReportsTheFirstFaultyKeyInMapOrder) {
  // Keys are visited in ascending order, whatever order they are written in. Both label and type
  // hold the wrong kind, and label comes first.
  const FieldMap phone = {
      {"label", std::int32_t{1}}, {"number", std::string("+1")}, {"type", std::string("2")}};
  EXPECT_EQ(expect_resolve_error([&] { resolve(kMimePhone, phone); }).key(), "label");

  // Here blob holds the wrong kind and zz is no raw key. The error is about blob, which sorts
  // first, so key and kind are judged together for one key before the next.
  const FieldMap raw = {{"blob", std::string("x")}, {"data1", std::string("a")}, {"zz", bytes({})}};
  EXPECT_EQ(expect_resolve_error([&] { resolve(kUnknownMime, raw); }).key(), "blob");
}

TEST(DataFieldsResolve, EmptyMapYieldsNoPairs) {
  EXPECT_TRUE(resolve(kMimePhone, {}).empty());
  EXPECT_TRUE(resolve(kUnknownMime, {}).empty());
}

TEST(DataFieldsResolve, DropsKeysThatAKnownMimetypeDoesNotList) {
  // A known mimetype doesn't accept raw keys: data3 and blob are dropped, although both would be
  // valid for an unknown one. Number differs in case, and protocol is a key of the im mimetype.
  // Only number is left, and it goes to data1.
  const auto pairs = resolve(kMimePhone, {{"data3", std::string("x")},
                                          {"blob", bytes({1})},
                                          {"Number", std::string("y")},
                                          {"number", std::string("+1")},
                                          {"protocol", std::int32_t{3}}});
  EXPECT_EQ(pairs, (Pairs{{d(1), std::string("+1")}}));
}

TEST(DataFieldsResolve, PairsFollowTheMapOrder) {
  const auto pairs = resolve(
      kMimePhone,
      {{"type", std::int32_t{2}}, {"number", std::string("n")}, {"label", std::string("l")}});
  // Sorted by key the order is label, number, type, which gives columns 3, 1 and 2: neither the
  // order written above nor the column order.
  EXPECT_EQ(pairs,
            (Pairs{{d(3), std::string("l")}, {d(1), std::string("n")}, {d(2), std::int32_t{2}}}));
}

// ---------------------------------------------------------------------------------------------
// Building rows and patches

NewDataRow empty_row(std::int64_t raw_contact_id, std::string_view mimetype) {
  // The columns stay unset and the primary flags false, so a test case adds only what it expects
  // to find.
  NewDataRow row;
  row.raw_contact_id = raw_contact_id;
  row.mimetype = mimetype;
  return row;
}

struct BuildCase {
  const char* name;
  std::string_view mimetype;
  FieldMap fields;
  // Expected column contents: text columns by number, and data15.
  std::map<int, std::string> text;
  // Empty bytes mean that an empty blob is expected; nothing means that data15 must stay unset.
  std::optional<Bytes> blob;
};
void PrintTo(const BuildCase& c, std::ostream* os) {
  *os << c.name;
}

class DataFieldsBuild : public ::testing::TestWithParam<BuildCase> {};

TEST_P(DataFieldsBuild, PlacesTheValuesInTheirColumns) {
  const auto& c = GetParam();

  NewDataRow want_row = empty_row(42, c.mimetype);
  DataPatch want_patch;
  for (const auto& [n, text] : c.text) {
    // Column n is at index n - 1, so data1 is element 0 and data14 is element 13.
    want_row.data[static_cast<std::size_t>(n - 1)] = text;
    want_patch.data[static_cast<std::size_t>(n - 1)] = ColumnPatch<std::string>::set(text);
  }
  if (c.blob) {
    want_row.data15 = *c.blob;
    want_patch.data15 = ColumnPatch<Bytes>::set(*c.blob);
  }

  const NewDataRow row = build_new_row(42, c.mimetype, c.fields);
  // Compares the whole row, so a value that also landed in some other column fails here.
  EXPECT_EQ(row, want_row);
  EXPECT_FALSE(row.is_primary);
  EXPECT_FALSE(row.is_super_primary);

  const DataPatch patch = build_patch(c.mimetype, c.fields);
  EXPECT_EQ(patch, want_patch);
  // In a patch the flags are unset and not false, because the fields say nothing about them.
  EXPECT_FALSE(patch.is_primary.has_value());
  EXPECT_FALSE(patch.is_super_primary.has_value());
  // A key missing from the map doesn't put its column in the Null state; by the comparison above,
  // such a column keeps the default state of a new patch.
  for (const auto& column : patch.data)
    EXPECT_NE(column.state, ColumnPatch<std::string>::State::Null);
  EXPECT_NE(patch.data15.state, ColumnPatch<Bytes>::State::Null);
}

// An Int32 is stored as decimal text, so -5 becomes "-5" in data2, and a raw key such as data3
// takes one too. The smallest value is written as -2147483647 - 1 because 2147483648 doesn't fit
// in a 32-bit int. Empty text and empty bytes are values and set their column, where an absent key
// leaves it unset. PhoneIgnoresUnlistedKeys expects data4 alone: for a phone, column 3 is filled
// through label and not through data3.
INSTANTIATE_TEST_SUITE_P(
    DataFields, DataFieldsBuild,
    ::testing::Values(
        BuildCase{"EmptyKnown", kMimePhone, {}, {}, std::nullopt},
        BuildCase{"EmptyUnknown", kUnknownMime, {}, {}, std::nullopt},
        BuildCase{"Phone",
                  kMimePhone,
                  {{"number", std::string("+49 30 1234567")},
                   {"type", std::int32_t{2}},
                   {"label", std::string("x")}},
                  {{1, "+49 30 1234567"}, {2, "2"}, {3, "x"}},
                  std::nullopt},
        BuildCase{"PhoneIgnoresUnlistedKeys",
                  kMimePhone,
                  {{"data3", std::string("x")}, {"normalized_number", std::string("+4930")}},
                  {{4, "+4930"}},
                  std::nullopt},
        BuildCase{"Int32DecimalText",
                  kMimeIm,
                  {{"type", std::int32_t{-5}}, {"protocol", std::int32_t{0}}},
                  {{2, "-5"}, {5, "0"}},
                  std::nullopt},
        BuildCase{"Int32Extremes",
                  kMimeEmail,
                  {{"type", std::int32_t{-2147483647 - 1}}},
                  {{2, "-2147483648"}},
                  std::nullopt},
        BuildCase{"Int32Max",
                  kMimeWebsite,
                  {{"type", std::int32_t{2147483647}}},
                  {{2, "2147483647"}},
                  std::nullopt},
        BuildCase{"EmptyText", kMimeNote, {{"note", std::string()}}, {{1, ""}}, std::nullopt},
        BuildCase{"Photo",
                  kMimePhoto,
                  {{"photo", bytes({0xff, 0xd8, 0x00, 0x01})}, {"photo_file_id", std::int32_t{17}}},
                  {{14, "17"}},
                  bytes({0xff, 0xd8, 0x00, 0x01})},
        BuildCase{"PhotoEmptyBlob", kMimePhoto, {{"photo", bytes({})}}, {}, bytes({})},
        BuildCase{"PostalData10",
                  kMimePostal,
                  {{"country", std::string("DE")}, {"city", std::string("Berlin")}},
                  {{7, "Berlin"}, {10, "DE"}},
                  std::nullopt},
        BuildCase{"RawInt32AndText",
                  kUnknownMime,
                  {{"data3", std::int32_t{7}}, {"data14", std::string("z")}},
                  {{3, "7"}, {14, "z"}},
                  std::nullopt},
        BuildCase{"RawLeadingZeroAndPlus",
                  kUnknownMime,
                  {{"data01", std::string("a")}, {"data+2", std::string("b")}},
                  {{1, "a"}, {2, "b"}},
                  std::nullopt},
        BuildCase{"RawBlob", kUnknownMime, {{"blob", bytes({9, 8})}}, {}, bytes({9, 8})},
        BuildCase{"CapitalisedPhoneIsRaw",
                  "vnd.android.cursor.item/Phone_v2",
                  {{"data1", std::string("+1")}},
                  {{1, "+1"}},
                  std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

// data1 and data01 are different map keys for the same column. Which value wins is left open; what
// must hold is that one of them is stored whole and that no other text column is touched.
TEST(DataFieldsBuild, TwoRawKeysForOneSlotLeaveOneOfTheValues) {
  const auto row =
      build_new_row(1, kUnknownMime, {{"data1", std::string("a")}, {"data01", std::string("b")}});
  ASSERT_TRUE(row.data[0].has_value());
  EXPECT_TRUE(*row.data[0] == "a" || *row.data[0] == "b") << *row.data[0];
  for (std::size_t i = 1; i < row.data.size(); ++i) EXPECT_FALSE(row.data[i].has_value());
}

// ---------------------------------------------------------------------------------------------
// Reading rows back

DataRow stored_row(std::string_view mimetype,
                   std::initializer_list<std::pair<int, std::string>> text,
                   std::optional<Bytes> blob = std::nullopt) {
  DataRow row;
  // The two ids are filler: none of the expected field maps contains them.
  row.id = 5;
  row.raw_contact_id = 6;
  row.mimetype = mimetype;
  for (const auto& [n, value] : text) row.data[static_cast<std::size_t>(n - 1)] = value;
  row.data15 = std::move(blob);
  return row;
}

TEST(DataFieldsRead, PhoneRowReadsBackItsNamedKeys) {
  const auto row = build_new_row(1, kMimePhone,
                                 {{"number", std::string("+49 30 1234567")},
                                  {"type", std::int32_t{2}},
                                  {"label", std::string("x")}});
  // NewDataRow and DataRow are different types, so the mimetype and the columns are carried over
  // one by one, with no database involved.
  DataRow stored;
  stored.mimetype = row.mimetype;
  stored.data = row.data;
  stored.data15 = row.data15;
  stored.data[6] = "filled by other means";  // data7 is not a phone key
  EXPECT_EQ(row_to_fields(stored), (FieldMap{{"number", std::string("+49 30 1234567")},
                                             {"type", std::int32_t{2}},
                                             {"label", std::string("x")}}));
}

TEST(DataFieldsRead, KnownMimetypeReportsOnlyNonNullCatalogueSlots) {
  // data10 and data15 hold values but are no name keys, so both are dropped. data9 is empty text
  // and not NULL, so phonetic_family is reported as empty.
  EXPECT_EQ(row_to_fields(stored_row(kMimeName, {{1, "Ann Lee"}, {3, "Lee"}, {9, ""}, {10, "x"}},
                                     bytes({1}))),
            (FieldMap{{"display_name", std::string("Ann Lee")},
                      {"family_name", std::string("Lee")},
                      {"phonetic_family", std::string()}}));
  // The im mimetype has no key for data4, so it is skipped, and the text 3 in data5 comes back as
  // the Int32 protocol.
  EXPECT_EQ(row_to_fields(stored_row(kMimeIm, {{1, "ann@x"}, {4, "nope"}, {5, "3"}})),
            (FieldMap{{"data", std::string("ann@x")}, {"protocol", std::int32_t{3}}}));
  EXPECT_TRUE(row_to_fields(stored_row(kMimePhone, {})).empty());
}

TEST(DataFieldsRead, PhotoRowReadsBlobAndFileId) {
  // data1 is no photo key and is skipped, and the text 17 becomes an Int32.
  EXPECT_EQ(row_to_fields(stored_row(kMimePhoto, {{1, "x"}, {14, "17"}}, bytes({0, 1, 2}))),
            (FieldMap{{"photo_file_id", std::int32_t{17}}, {"photo", bytes({0, 1, 2})}}));
  // An empty blob is not NULL, so the key is reported with no bytes.
  EXPECT_EQ(row_to_fields(stored_row(kMimePhoto, {}, bytes({}))), (FieldMap{{"photo", bytes({})}}));
  // abc is no number, so photo_file_id is left out and nothing remains.
  EXPECT_EQ(row_to_fields(stored_row(kMimePhoto, {{14, "abc"}})), FieldMap{});
}

TEST(DataFieldsRead, UnknownMimetypeReadsRawKeys) {
  // Without a catalogue entry there is no kind to convert to: 7 stays text. The empty data10 is
  // reported because it isn't NULL.
  DataRow row = stored_row(kUnknownMime, {{3, "7"}, {10, ""}, {14, "z"}}, bytes({4, 2}));
  EXPECT_EQ(row_to_fields(row), (FieldMap{{"data3", std::string("7")},
                                          {"data10", std::string()},
                                          {"data14", std::string("z")},
                                          {"blob", bytes({4, 2})}}));

  // Each column holds its own number as text, so a value reported under the wrong key is noticed.
  // The fourteen text columns and the blob, still set from above, make the 15 entries.
  for (std::size_t i = 0; i < row.data.size(); ++i) row.data[i] = std::to_string(i + 1);
  const auto all = row_to_fields(row);
  EXPECT_EQ(all.size(), 15u);
  for (int n = 1; n <= 14; ++n) {
    const auto found = all.find("data" + std::to_string(n));
    ASSERT_NE(found, all.end()) << n;
    EXPECT_EQ(found->second, FieldValue(std::to_string(n)));
  }

  EXPECT_TRUE(row_to_fields(stored_row(kUnknownMime, {})).empty());
}

TEST(DataFieldsRead, CapitalisedPhoneMimetypeReadsRawKeys) {
  // The capital P makes this an unknown mimetype, so data2 comes back as the text 2 and not as an
  // Int32 under the key type.
  EXPECT_EQ(row_to_fields(stored_row("vnd.android.cursor.item/Phone_v2", {{1, "+1"}, {2, "2"}})),
            (FieldMap{{"data1", std::string("+1")}, {"data2", std::string("2")}}));
}

TEST(DataFieldsRead, RawInt32RoundTripsAsText) {
  // The kind isn't stored with the value: the Int32 7 is written as text and, with no catalogue
  // entry to say otherwise, is read back as text.
  const auto row = build_new_row(1, kUnknownMime, {{"data3", std::int32_t{7}}});
  DataRow stored;
  stored.mimetype = row.mimetype;
  stored.data = row.data;
  EXPECT_EQ(row_to_fields(stored), (FieldMap{{"data3", std::string("7")}}));
}

struct Int32ReadCase {
  std::string stored;
  std::optional<std::int32_t> type;  // nothing: the key is left out
};
void PrintTo(const Int32ReadCase& c, std::ostream* os) {
  *os << "stored \"" << c.stored << "\"";
}

class DataFieldsInt32Read : public ::testing::TestWithParam<Int32ReadCase> {};

TEST_P(DataFieldsInt32Read, ParsesOrOmitsTheKey) {
  const auto& c = GetParam();
  const auto fields = row_to_fields(stored_row(kMimePhone, {{1, "n"}, {2, c.stored}}));
  // number is expected in each case: a type that can't be read drops only its own key.
  FieldMap want{{"number", std::string("n")}};
  if (c.type) want.emplace("type", *c.type);
  EXPECT_EQ(fields, want);
}

// One optional sign, then digits only, and the result must fit an int32. Leading zeros don't mean
// octal, so 007 is 7, and -0 is 0. 2147483648 and -2147483649 lie one past either end and are left
// out, not clamped. A space, a second sign, a fraction or a hex prefix rules out the whole text,
// and 2x isn't read as 2.
INSTANTIATE_TEST_SUITE_P(
    DataFields, DataFieldsInt32Read,
    ::testing::Values(
        Int32ReadCase{"2", 2}, Int32ReadCase{"0", 0}, Int32ReadCase{"+7", 7},
        Int32ReadCase{"-5", -5}, Int32ReadCase{"007", 7}, Int32ReadCase{"-0", 0},
        Int32ReadCase{"2147483647", 2147483647}, Int32ReadCase{"-2147483648", -2147483647 - 1},
        Int32ReadCase{"", std::nullopt}, Int32ReadCase{"abc", std::nullopt},
        Int32ReadCase{"+", std::nullopt}, Int32ReadCase{"-", std::nullopt},
        Int32ReadCase{"2147483648", std::nullopt}, Int32ReadCase{"-2147483649", std::nullopt},
        Int32ReadCase{"99999999999999999999999", std::nullopt}, Int32ReadCase{" 2", std::nullopt},
        Int32ReadCase{"2 ", std::nullopt}, Int32ReadCase{"2x", std::nullopt},
        Int32ReadCase{"+-2", std::nullopt}, Int32ReadCase{"--2", std::nullopt},
        Int32ReadCase{"1.5", std::nullopt}, Int32ReadCase{"0x10", std::nullopt}),
    [](const auto& p) { return "Case" + std::to_string(p.index); });

}  // namespace
}  // namespace kinroll::model
