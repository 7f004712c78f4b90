/*
 * Pins down the text that serialize_vcard produces for a raw contact and its data rows, along with
 * the helpers fold_lines, rev_timestamp, esc, quote and int_of. Input rows are built with the
 * chaining Row wrapper, and raw_contact supplies the matching contact with a fixed update time.
 * Output is cut up again by split_crlf, or first joined by unfold, so that expectations can be
 * written as plain lines. The table cases list just the lines between UID and REV, and the
 * parameterized test adds the constant head and tail. Later tests cover whole cards, row order,
 * photos, time stamps, folding and the small helpers, and several of them index into the fixed
 * head, so adding a header line there shifts their line numbers.
 */
#include "vcard/vcard_serialize.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto.hpp"

namespace kinroll::vcard {
namespace {

using model::DataRow;

// Column 1 is the full name for FN. If it is empty, FN comes from given and family name, then the
// raw contact's display name, then "Unknown". N takes columns 3, 2, 5, 4, 6 in that order, so
// prefix and suffix come last. Columns 9, 7 and 8 become the phonetic last, first and middle
// names. Just one name row is written even when there are several.
constexpr std::string_view kName = "vnd.android.cursor.item/name";
// Column 1 is the value, and an empty one drops the row. Column 2 gets its own line after
// NICKNAME, and only when int_of can read it: "+02" is written as 2, "x" gives no type line.
constexpr std::string_view kNickname = "vnd.android.cursor.item/nickname";
// Columns 1 and 5 make ORG, whose separator stays even when one side is empty: "Acme" alone gives
// "ORG:Acme;". Column 4 is TITLE, 6 is ROLE and 9 the office location. Columns 7 and 8 are not
// written, so a row holding only those leaves no line.
constexpr std::string_view kOrganization = "vnd.android.cursor.item/organization";
// Column 3, the label, counts only when the type in column 2 is 0. An unreadable type such as
// "abc" gives plain INTERNET even with a label present. PREF follows the super primary flag, not
// the primary one, and stands before a custom label.
constexpr std::string_view kEmail = "vnd.android.cursor.item/email_v2";
// Each written row adds a type code line after its TEL, because several codes share the same TYPE
// words: 7, 21 and -1 all give plain VOICE. A null or unreadable type is recorded as 7. Type 12
// already carries PREF, so a super primary row of that type has PREF twice. A normalized number in
// column 4 goes between the two lines.
constexpr std::string_view kPhone = "vnd.android.cursor.item/phone_v2";
// ADR is column 5, an empty part, then columns 4, 7, 8, 9 and 10; the formatted text in column 1
// goes to LABEL with the same TYPE. Column 6 has no place in the output, so a row with only that
// and a type gives no line, while one with only column 1 still gives an empty ADR beside its
// LABEL. The super primary flag adds no PREF here.
constexpr std::string_view kAddress = "vnd.android.cursor.item/postal-address_v2";
// Column 5 selects both the service name and the URI scheme, and column 6 names the service only
// for protocols outside the known ones: 2 stays Yahoo despite "Custom", while 9 takes "Chat; Inc".
// With neither column the service is Other and the protocol line says -1. The handle after the
// scheme is escaped, so "a,b" becomes "a\,b".
constexpr std::string_view kIm = "vnd.android.cursor.item/im";
// Types 2, 4 and 5 give X-BLOG, HOME and WORK, and 0 uses the label in column 3. A null type or 1
// gives a bare URL. The address is escaped like text, so a comma in it gets a backslash.
constexpr std::string_view kWebsite = "vnd.android.cursor.item/website";
// Type 3 becomes BDAY, 1 X-ANNIVERSARY, and others an event property with a TYPE. A leading "--"
// stands for an unknown year and is replaced by "1604-", so "--05-17" becomes "1604-05-17"; only
// BDAY also gets the parameter that marks the year as omitted. The date is written unescaped,
// which is why its line breaks must be dropped: otherwise a stored value could end the card early.
constexpr std::string_view kEvent = "vnd.android.cursor.item/contact_event";
// Written through esc, so LF turns into a backslash and n while CR disappears; an empty note gives
// no line. Unlike names and photos, several note rows each give their own line, in id order when
// their flags are equal.
constexpr std::string_view kNote = "vnd.android.cursor.item/note";
// Only the row that sorts first is considered. If that row has no bytes the card has no PHOTO,
// even when a later row has some. TYPE is decided by the leading bytes, and a value too short to
// match, such as ff d8, is written without TYPE.
constexpr std::string_view kPhoto = "vnd.android.cursor.item/photo";
// Rows of this type hold one ready property: group in column 1, name in 2, parameters with their
// leading semicolon in 3, value in 4. "item1", "X-ABRELATEDNAMES", ";TYPE=pref" and "Jo" give
// "item1.X-ABRELATEDNAMES;TYPE=pref:Jo". Nothing is escaped, so line breaks are dropped, and rows
// are refused when the name is empty, contains a colon, or is one the writer emits itself, in
// either letter case. Parameters without the leading semicolon also refuse the row: "EN" with "D"
// would otherwise join up to END.
constexpr std::string_view kKept = "vnd.quorvel.cursor.item/vcard_property";

constexpr std::string_view kUid = "0b5e7f4a-3c1d-4e8f-9a2b-6c7d8e9f0a1b";
// The 123 milliseconds are there to be cut off: REV has whole seconds, so the cards built with
// this time must say 20240131T235959Z.
constexpr std::int64_t kUpdatedAt = 1706745599123;  // 2024-01-31 23:59:59.123 UTC

// A data row, built column by column: Row(kPhone, 1).d(1, "123").d(2, "2").super_primary().
struct Row {
  DataRow row;

  // The raw contact id matches the one set by raw_contact. The row id matters more than it seems,
  // since it breaks ties between rows of equal flags and so decides both order and which name or
  // photo is used.
  Row(std::string_view mimetype, std::int64_t id) {
    row.id = id;
    row.raw_contact_id = 1;
    row.mimetype = std::string(mimetype);
  }
  // Columns count from 1 while the array counts from 0, so d(1) fills data[0]. Zero is not a valid
  // column: the unsigned subtraction would wrap to a huge index. Columns not set keep the default
  // of DataRow.
  Row& d(std::size_t n, std::string value) {
    row.data[n - 1] = std::move(value);
    return *this;
  }
  Row& primary() {
    row.is_primary = true;
    return *this;
  }
  // Sets only this flag and leaves is_primary alone, so the cases can tell the two apart: the
  // super primary row sorts before a primary one.
  Row& super_primary() {
    row.is_super_primary = true;
    return *this;
  }
  // The photo bytes live in a field of their own, outside the numbered columns, so d() cannot set
  // them. An empty list still sets the field, which is how the case of an empty photo is built.
  Row& blob(model::Bytes bytes) {
    row.data15 = std::move(bytes);
    return *this;
  }
  // Deliberately implicit, so that a chain of calls can stand directly in a list of DataRow. It
  // returns a copy because the chain yields a reference to a temporary Row that is gone at the end
  // of the full expression.
  operator DataRow() const { return row; }
};

// The default name agrees with Case::display_name and with the FN line that unnamed() puts in
// front; change one and the others must follow. Pass std::nullopt for a contact without a display
// name, which is different input from an empty string although both end up as "Unknown".
db::RawContact raw_contact(std::optional<std::string> display_name = "Ann") {
  db::RawContact raw;
  raw.id = 1;
  raw.contact_id = 1;
  raw.display_name = std::move(display_name);
  raw.updated_at = kUpdatedAt;
  return raw;
}

// Splits at CR LF only, so a lone CR or LF stays inside its line and shows up in a comparison. The
// final CR LF adds no empty entry: "A\r\nB\r\n" gives A and B, and so does the same text without
// its last line end. Tests that care about the final line end must check it separately. Folded
// lines stay apart, with their leading space.
std::vector<std::string> split_crlf(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find("\r\n");
    // When no CR LF is left, end is npos and substr takes the whole remainder, so an unterminated
    // last line is kept before the loop stops.
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 2);
  }
  return lines;
}

std::string unfold(std::string_view folded) {
  std::string out;
  for (std::size_t i = 0; i < folded.size(); ++i) {
    // Near the end of the text compare looks at the one or two bytes that remain, which cannot
    // equal the three-byte mark, so no length check is needed.
    if (folded.compare(i, 3, "\r\n ") == 0) {
      // Two here and one from the loop header step over CR, LF and exactly one space. A second
      // space belongs to the value and is kept, as when a fold falls just before a space in a
      // note.
      i += 2;
      continue;
    }
    out.push_back(folded[i]);
  }
  return out;
}

// Every physical line is at most 75 bytes and the text ends with CR LF.
void expect_folded_shape(std::string_view text) {
  // A fatal assertion needs a function returning void and leaves only this helper; the calling
  // test goes on after it. The 75 bytes checked below exclude the CR LF but include the space that
  // opens a continuation line.
  ASSERT_TRUE(text.ends_with("\r\n"));
  for (const auto& line : split_crlf(text)) {
    EXPECT_LE(line.size(), 75u) << line;
  }
}

// Where two long texts first differ (npos when they are equal), so that a failure names a place
// instead of printing megabytes.
std::size_t first_difference(std::string_view a, std::string_view b) {
  // The form with both ends stops at the shorter text, so a text that is a prefix of the other
  // differs at its own length: "ab" against "abc" gives 2. Only when both iterators reach their
  // ends are the texts equal.
  const auto [at_a, at_b] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (at_a == a.end() && at_b == b.end()) return std::string_view::npos;
  return static_cast<std::size_t>(at_a - a.begin());
}

bool starts_utf8_character(char c) {
  // Continuation bytes have 10 as their top two bits, and anything else counts as a start. For é,
  // stored as c3 a9, c3 masks to c0 and is a start, while a9 masks to 80 and is not.
  return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
}

// =============================================================================================
// The table: rows -> the lines between UID and REV

struct Case {
  // Becomes part of the test's name, so it must be unique within the table and consist of letters,
  // digits and underscores, as GoogleTest demands.
  std::string name;
  // May be listed in whatever order: catalogue rows are sorted by super primary, then primary,
  // then lower id, and kept ones by id alone. In phone_order_super_then_primary_then_id the ids 3,
  // 1, 2, 0 come out as 2 (super), 1 (primary), 0, 3.
  std::vector<DataRow> rows;
  // Physical lines without their CR LF. They are compared without unfolding, so each must stay
  // within 75 bytes; longer values belong in the folding tests further down.
  std::vector<std::string> lines;
  std::optional<std::string> display_name = "Ann";
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter. Without
// it a failure would show the struct in its generic form rather than the case's name.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// The lines of a raw contact displayed as Ann without a name row, then `rest`.
std::vector<std::string> unnamed(std::vector<std::string> rest) {
  // N keeps its four separators even when no name row exists, because the FN fallback to the raw
  // contact's display name does not fill in any name part. Use this only for cases that keep the
  // default display name and have no name row.
  rest.insert(rest.begin(), {"FN:Ann", "N:;;;;"});
  return rest;
}

// Sections follow the order in which properties are written, and each case isolates one rule.
// White space is an example worth tracing: given " Ann " and family " Lee " are joined by a space
// and trimmed only at the outer ends, so FN is "Ann   Lee" with three inner spaces, while N keeps
// both columns untouched. A part that is blank after trimming, including Unicode spaces, is left
// out of FN but still written in N.
const std::vector<Case> kCases = {
    // ---- Name
    {.name = "no_rows_display_name", .rows = {}, .lines = {"FN:Ann", "N:;;;;"}},
    {.name = "no_rows_no_display_name",
     .rows = {},
     .lines = {"FN:Unknown", "N:;;;;"},
     .display_name = std::nullopt},
    {.name = "no_rows_empty_display_name",
     .rows = {},
     .lines = {"FN:Unknown", "N:;;;;"},
     .display_name = ""},
    {.name = "no_name_row_display_name_escaped",
     .rows = {},
     .lines = {"FN:Lee\\, Ann", "N:;;;;"},
     .display_name = "Lee, Ann"},
    {.name = "name_given_and_family",
     .rows = {Row(kName, 1).d(2, "Ann").d(3, "Lee")},
     .lines = {"FN:Ann Lee", "N:Lee;Ann;;;"},
     .display_name = std::nullopt},
    {.name = "name_display_name_column_wins",
     .rows = {Row(kName, 1).d(1, "Dr. Ann Lee").d(2, "Ann").d(3, "Lee")},
     .lines = {"FN:Dr. Ann Lee", "N:Lee;Ann;;;"},
     .display_name = "Someone"},
    {.name = "name_empty_display_name_column_falls_back",
     .rows = {Row(kName, 1).d(1, "").d(2, "Ann")},
     .lines = {"FN:Ann", "N:;Ann;;;"}},
    {.name = "name_only_prefix_no_display_name",
     .rows = {Row(kName, 1).d(4, "Dr.")},
     .lines = {"FN:Unknown", "N:;;;Dr.;"},
     .display_name = std::nullopt},
    {.name = "name_only_prefix_raw_display_name",
     .rows = {Row(kName, 1).d(4, "Dr.")},
     .lines = {"FN:Raw Name", "N:;;;Dr.;"},
     .display_name = "Raw Name"},
    {.name = "name_blank_given_and_family_fall_back",
     .rows = {Row(kName, 1).d(2, " \t").d(3, "  ")},
     .lines = {"FN:Unknown", "N:  ; \t;;;"},
     .display_name = std::nullopt},
    {.name = "name_only_family_trimmed",
     .rows = {Row(kName, 1).d(3, "  Lee ")},
     .lines = {"FN:Lee", "N:  Lee ;;;;"}},
    {.name = "name_only_given_trimmed",
     .rows = {Row(kName, 1).d(2, " Ann ").d(3, " ")},
     .lines = {"FN:Ann", "N: ; Ann ;;;"}},
    {.name = "name_inner_white_space_kept",
     .rows = {Row(kName, 1).d(2, " Ann ").d(3, " Lee ")},
     .lines = {"FN:Ann   Lee", "N: Lee ; Ann ;;;"}},
    {.name = "name_unicode_white_space_trimmed",
     .rows = {Row(kName, 1).d(2, "\u3000Ann\u00a0").d(3, "\u2003")},
     .lines = {"FN:Ann", "N:\u2003;\u3000Ann\u00a0;;;"}},
    {.name = "name_all_columns_escaped",
     .rows = {Row(kName, 1)
                  .d(1, "Ann Lee")
                  .d(2, "Ann")
                  .d(3, "Lee, Jr")
                  .d(4, "Dr.")
                  .d(5, "Marie;Jo")
                  .d(6, "PhD")
                  .d(7, "an")
                  .d(8, "ma")
                  .d(9, "li")},
     .lines = {"FN:Ann Lee", "N:Lee\\, Jr;Ann;Marie\\;Jo;Dr.;PhD", "X-PHONETIC-LAST-NAME:li",
               "X-PHONETIC-FIRST-NAME:an", "X-PHONETIC-MIDDLE-NAME:ma"}},
    {.name = "name_super_primary_row_wins",
     .rows = {Row(kName, 1).d(1, "First"), Row(kName, 2).d(1, "Second").super_primary()},
     .lines = {"FN:Second", "N:;;;;"}},
    {.name = "name_super_primary_beats_primary",
     .rows = {Row(kName, 1).d(1, "Primary").primary(), Row(kName, 2).d(1, "Super").super_primary()},
     .lines = {"FN:Super", "N:;;;;"}},
    {.name = "name_primary_beats_lower_id",
     .rows = {Row(kName, 1).d(1, "First"), Row(kName, 2).d(1, "Primary").primary()},
     .lines = {"FN:Primary", "N:;;;;"}},
    {.name = "name_equal_flags_lower_id_wins",
     .rows = {Row(kName, 5).d(1, "Five"), Row(kName, 3).d(1, "Three")},
     .lines = {"FN:Three", "N:;;;;"}},

    // ---- Nickname and organisation
    {.name = "nickname_with_type",
     .rows = {Row(kNickname, 1).d(1, "Annie").d(2, "1")},
     .lines = unnamed({"NICKNAME:Annie", "X-QUORVEL-NICKNAME-TYPE:1"})},
    {.name = "nickname_type_normalised",
     .rows = {Row(kNickname, 1).d(1, "Annie").d(2, "+02")},
     .lines = unnamed({"NICKNAME:Annie", "X-QUORVEL-NICKNAME-TYPE:2"})},
    {.name = "nickname_without_type_and_empty_ignored",
     .rows = {Row(kNickname, 1).d(1, "Annie").d(2, "x"), Row(kNickname, 2).d(1, "").d(2, "1")},
     .lines = unnamed({"NICKNAME:Annie"})},
    {.name = "organization_full",
     .rows = {Row(kOrganization, 1)
                  .d(1, "Acme, Inc.")
                  .d(2, "1")
                  .d(3, "label")
                  .d(4, "Boss")
                  .d(5, "R&D")
                  .d(6, "Runs things")
                  .d(7, "ACME")
                  .d(8, "akme")
                  .d(9, "Room 1")},
     .lines = unnamed({"ORG:Acme\\, Inc.;R&D", "TITLE:Boss", "ROLE:Runs things",
                       "X-QUORVEL-OFFICE-LOCATION:Room 1"})},
    {.name = "organization_company_only_keeps_separator",
     .rows = {Row(kOrganization, 1).d(1, "Acme")},
     .lines = unnamed({"ORG:Acme;"})},
    {.name = "organization_department_only",
     .rows = {Row(kOrganization, 1).d(5, "Sales")},
     .lines = unnamed({"ORG:;Sales"})},
    {.name = "organization_title_only_no_org",
     .rows = {Row(kOrganization, 1).d(4, "Boss")},
     .lines = unnamed({"TITLE:Boss"})},
    {.name = "organization_unwritten_columns_only",
     .rows = {Row(kOrganization, 1).d(7, "ACME").d(8, "akme")},
     .lines = unnamed({})},

    // ---- Escaping
    {.name = "note_escaping",
     .rows = {Row(kNote, 1).d(1, "a;b,c\\d\ne\rf:g")},
     .lines = unnamed({"NOTE:a\\;b\\,c\\\\d\\nef:g"})},
    {.name = "note_crlf_becomes_backslash_n",
     .rows = {Row(kNote, 1).d(1, "one\r\ntwo"), Row(kNote, 2).d(1, "")},
     .lines = unnamed({"NOTE:one\\ntwo"})},

    // ---- E-mail
    {.name = "email_home",
     .rows = {Row(kEmail, 1).d(1, "ann@home.example").d(2, "1")},
     .lines = unnamed({"EMAIL;TYPE=HOME,INTERNET:ann@home.example"})},
    {.name = "email_work_super_primary",
     .rows = {Row(kEmail, 1).d(1, "ann@work.example").d(2, "2").super_primary()},
     .lines = unnamed({"EMAIL;TYPE=WORK,INTERNET,PREF:ann@work.example"})},
    {.name = "email_mobile",
     .rows = {Row(kEmail, 1).d(1, "a@m.example").d(2, "4")},
     .lines = unnamed({"EMAIL;TYPE=INTERNET,X-MOBILE:a@m.example"})},
    {.name = "email_type_not_a_number_counts_as_other",
     .rows = {Row(kEmail, 1).d(1, "a@x.example").d(2, "abc").d(3, "ignored")},
     .lines = unnamed({"EMAIL;TYPE=INTERNET:a@x.example"})},
    {.name = "email_no_type_primary_only_no_pref",
     .rows = {Row(kEmail, 1).d(1, "a@x.example").primary()},
     .lines = unnamed({"EMAIL;TYPE=INTERNET:a@x.example"})},
    {.name = "email_custom_label",
     .rows = {Row(kEmail, 1).d(1, "a@uni.example").d(2, "0").d(3, "Uni")},
     .lines = unnamed({"EMAIL;TYPE=INTERNET,Uni:a@uni.example"})},
    {.name = "email_custom_label_quoted_with_pref",
     .rows = {Row(kEmail, 1).d(1, "a@x.example").d(2, "0").d(3, "a:\"b\"").super_primary()},
     .lines = unnamed({"EMAIL;TYPE=INTERNET,PREF,\"a:b\":a@x.example"})},
    {.name = "email_custom_without_label",
     .rows = {Row(kEmail, 1).d(1, "a@x.example").d(2, "0").d(3, "")},
     .lines = unnamed({"EMAIL;TYPE=INTERNET:a@x.example"})},
    {.name = "email_without_address_ignored",
     .rows = {Row(kEmail, 1).d(2, "1")},
     .lines = unnamed({})},

    // ---- Phone
    {.name = "phone_mobile_super_primary",
     .rows = {Row(kPhone, 1).d(1, "+49 30 1234567").d(2, "2").super_primary()},
     .lines =
         unnamed({"TEL;TYPE=CELL,VOICE,PREF:+49 30 1234567", "X-QUORVEL-PHONE-V2-TYPE-CODE:2"})},
    {.name = "phone_custom_label_with_comma",
     .rows = {Row(kPhone, 1).d(1, "123").d(2, "0").d(3, "Mum, day")},
     .lines = unnamed({"TEL;TYPE=VOICE,\"Mum, day\":123", "X-QUORVEL-PHONE-V2-TYPE-CODE:0"})},
    {.name = "phone_custom_label_quotes_removed",
     .rows = {Row(kPhone, 1).d(1, "123").d(2, "0").d(3, "Say \"hi\";")},
     .lines = unnamed({"TEL;TYPE=VOICE,\"Say hi;\":123", "X-QUORVEL-PHONE-V2-TYPE-CODE:0"})},
    {.name = "phone_custom_plain_label_keeps_quotes",
     .rows = {Row(kPhone, 1).d(1, "123").d(2, "0").d(3, "Say \"hi\"")},
     .lines = unnamed({"TEL;TYPE=VOICE,Say \"hi\":123", "X-QUORVEL-PHONE-V2-TYPE-CODE:0"})},
    {.name = "phone_no_type",
     .rows = {Row(kPhone, 1).d(1, "123")},
     .lines = unnamed({"TEL;TYPE=VOICE:123", "X-QUORVEL-PHONE-V2-TYPE-CODE:7"})},
    {.name = "phone_type_not_a_number",
     .rows = {Row(kPhone, 1).d(1, "123").d(2, "2x").d(3, "label")},
     .lines = unnamed({"TEL;TYPE=VOICE:123", "X-QUORVEL-PHONE-V2-TYPE-CODE:7"})},
    {.name = "phone_main_super_primary_double_pref",
     .rows = {Row(kPhone, 1).d(1, "123").d(2, "12").super_primary()},
     .lines = unnamed({"TEL;TYPE=VOICE,PREF,PREF:123", "X-QUORVEL-PHONE-V2-TYPE-CODE:12"})},
    {.name = "phone_codes",
     .rows = {Row(kPhone, 1).d(1, "1").d(2, "1"), Row(kPhone, 2).d(1, "3").d(2, "3"),
              Row(kPhone, 3).d(1, "4").d(2, "4"), Row(kPhone, 4).d(1, "6").d(2, "6"),
              Row(kPhone, 5).d(1, "10").d(2, "10"), Row(kPhone, 6).d(1, "13").d(2, "13"),
              Row(kPhone, 7).d(1, "17").d(2, "17"), Row(kPhone, 8).d(1, "20").d(2, "20"),
              Row(kPhone, 9).d(1, "21").d(2, "21"), Row(kPhone, 10).d(1, "m").d(2, "-1")},
     .lines = unnamed({"TEL;TYPE=HOME,VOICE:1",
                       "X-QUORVEL-PHONE-V2-TYPE-CODE:1",
                       "TEL;TYPE=WORK,VOICE:3",
                       "X-QUORVEL-PHONE-V2-TYPE-CODE:3",
                       "TEL;TYPE=WORK,FAX:4",
                       "X-QUORVEL-PHONE-V2-TYPE-CODE:4",
                       "TEL;TYPE=PAGER:6",
                       "X-QUORVEL-PHONE-V2-TYPE-CODE:6",
                       "TEL;TYPE=WORK,VOICE,X-COMPANY-MAIN:10",
                       "X-QUORVEL-PHONE-V2-TYPE-CODE:10",
                       "TEL;TYPE=FAX:13",
                       "X-QUORVEL-PHONE-V2-TYPE-CODE:13",
                       "TEL;TYPE=WORK,CELL:17",
                       "X-QUORVEL-PHONE-V2-TYPE-CODE:17",
                       "TEL;TYPE=MSG,X-MMS:20",
                       "X-QUORVEL-PHONE-V2-TYPE-CODE:20",
                       "TEL;TYPE=VOICE:21",
                       "X-QUORVEL-PHONE-V2-TYPE-CODE:21",
                       "TEL;TYPE=VOICE:m",
                       "X-QUORVEL-PHONE-V2-TYPE-CODE:-1"})},
    {.name = "phone_normalized_number_and_escaping",
     .rows = {Row(kPhone, 1).d(1, "030,123;4").d(2, "1").d(4, "+49301234")},
     .lines = unnamed({"TEL;TYPE=HOME,VOICE:030\\,123\\;4", "X-QUORVEL-NORMALIZED-NUMBER:+49301234",
                       "X-QUORVEL-PHONE-V2-TYPE-CODE:1"})},
    {.name = "phone_order_super_then_primary_then_id",
     .rows = {Row(kPhone, 3).d(1, "three"), Row(kPhone, 1).d(1, "one").primary(),
              Row(kPhone, 2).d(1, "two").super_primary(), Row(kPhone, 0).d(1, "zero")},
     .lines = unnamed({"TEL;TYPE=VOICE,PREF:two", "X-QUORVEL-PHONE-V2-TYPE-CODE:7",
                       "TEL;TYPE=VOICE:one", "X-QUORVEL-PHONE-V2-TYPE-CODE:7",
                       "TEL;TYPE=VOICE:zero", "X-QUORVEL-PHONE-V2-TYPE-CODE:7",
                       "TEL;TYPE=VOICE:three", "X-QUORVEL-PHONE-V2-TYPE-CODE:7"})},
    {.name = "phone_without_number_ignored",
     .rows = {Row(kPhone, 1).d(1, "").d(2, "2").d(4, "+49")},
     .lines = unnamed({})},

    // ---- Address
    {.name = "address_only_city",
     .rows = {Row(kAddress, 1).d(7, "City")},
     .lines = unnamed({"ADR:;;;City;;;"})},
    {.name = "address_only_city_home",
     .rows = {Row(kAddress, 1).d(7, "City").d(2, "1")},
     .lines = unnamed({"ADR;TYPE=HOME:;;;City;;;"})},
    {.name = "address_full_work_no_pref",
     .rows = {Row(kAddress, 1)
                  .d(1, "Main St 1\n10115 Berlin")
                  .d(2, "2")
                  .d(4, "Main St 1")
                  .d(5, "PO 7")
                  .d(6, "Mitte")
                  .d(7, "Berlin")
                  .d(8, "BE")
                  .d(9, "10115")
                  .d(10, "Germany")
                  .super_primary()},
     .lines = unnamed({"ADR;TYPE=WORK:PO 7;;Main St 1;Berlin;BE;10115;Germany",
                       "LABEL;TYPE=WORK:Main St 1\\n10115 Berlin"})},
    {.name = "address_custom_label",
     .rows = {Row(kAddress, 1).d(2, "0").d(3, "Cabin, lake").d(9, "123").d(1, "x")},
     .lines = unnamed({"ADR;TYPE=\"Cabin, lake\":;;;;;123;", "LABEL;TYPE=\"Cabin, lake\":x"})},
    {.name = "address_formatted_only",
     .rows = {Row(kAddress, 1).d(1, "Somewhere").d(2, "3")},
     .lines = unnamed({"ADR:;;;;;;", "LABEL:Somewhere"})},
    {.name = "address_neighborhood_only_ignored",
     .rows = {Row(kAddress, 1).d(6, "Mitte").d(2, "1")},
     .lines = unnamed({})},

    // ---- IM
    {.name = "im_jabber",
     .rows = {Row(kIm, 1).d(1, "ann@jabber.example").d(5, "7")},
     .lines = unnamed(
         {"IMPP;X-SERVICE-TYPE=Jabber:xmpp:ann@jabber.example", "X-QUORVEL-IM-PROTOCOL:7"})},
    {.name = "im_without_protocol",
     .rows = {Row(kIm, 1).d(1, "ann")},
     .lines = unnamed({"IMPP;X-SERVICE-TYPE=Other:x-apple:ann", "X-QUORVEL-IM-PROTOCOL:-1"})},
    {.name = "im_services",
     .rows = {Row(kIm, 1).d(1, "a").d(5, "0"), Row(kIm, 2).d(1, "m").d(5, "1"),
              Row(kIm, 3).d(1, "s").d(5, "3"), Row(kIm, 4).d(1, "q").d(5, "4"),
              Row(kIm, 5).d(1, "g").d(5, "5"), Row(kIm, 6).d(1, "i").d(5, "6")},
     .lines = unnamed({"IMPP;X-SERVICE-TYPE=AIM:aim:a", "X-QUORVEL-IM-PROTOCOL:0",
                       "IMPP;X-SERVICE-TYPE=MSN:msnim:m", "X-QUORVEL-IM-PROTOCOL:1",
                       "IMPP;X-SERVICE-TYPE=Skype:skype:s", "X-QUORVEL-IM-PROTOCOL:3",
                       "IMPP;X-SERVICE-TYPE=QQ:x-apple:q", "X-QUORVEL-IM-PROTOCOL:4",
                       "IMPP;X-SERVICE-TYPE=GoogleTalk:xmpp:g", "X-QUORVEL-IM-PROTOCOL:5",
                       "IMPP;X-SERVICE-TYPE=ICQ:aim:i", "X-QUORVEL-IM-PROTOCOL:6"})},
    {.name = "im_custom_protocol_quoted_and_handle_escaped",
     .rows = {Row(kIm, 1).d(1, "@ann:matrix.example").d(5, "-1").d(6, "Matrix"),
              Row(kIm, 2).d(1, "a,b").d(5, "9").d(6, "Chat; Inc")},
     .lines = unnamed(
         {"IMPP;X-SERVICE-TYPE=Matrix:x-apple:@ann:matrix.example", "X-QUORVEL-IM-PROTOCOL:-1",
          "IMPP;X-SERVICE-TYPE=\"Chat; Inc\":x-apple:a\\,b", "X-QUORVEL-IM-PROTOCOL:9"})},
    {.name = "im_known_protocol_ignores_custom",
     .rows = {Row(kIm, 1).d(1, "ann").d(5, "2").d(6, "Custom")},
     .lines = unnamed({"IMPP;X-SERVICE-TYPE=Yahoo:ymsgr:ann", "X-QUORVEL-IM-PROTOCOL:2"})},

    // ---- Website
    {.name = "website_types",
     .rows = {Row(kWebsite, 1).d(1, "https://a.example"),
              Row(kWebsite, 2).d(1, "https://b.example").d(2, "2"),
              Row(kWebsite, 3).d(1, "https://c.example").d(2, "5"),
              Row(kWebsite, 4).d(1, "https://d.example/x,y").d(2, "0").d(3, "Shop"),
              Row(kWebsite, 5).d(1, "https://e.example").d(2, "1")},
     .lines = unnamed({"URL:https://a.example", "URL;TYPE=X-BLOG:https://b.example",
                       "URL;TYPE=WORK:https://c.example", "URL;TYPE=Shop:https://d.example/x\\,y",
                       "URL:https://e.example"})},
    {.name = "website_super_primary_no_pref",
     .rows = {Row(kWebsite, 1).d(1, "https://a.example").d(2, "4").super_primary()},
     .lines = unnamed({"URL;TYPE=HOME:https://a.example"})},

    // ---- Events
    {.name = "event_birthday_without_year",
     .rows = {Row(kEvent, 1).d(1, "--05-17").d(2, "3")},
     .lines = unnamed({"BDAY;X-APPLE-OMIT-YEAR=1604:1604-05-17"})},
    {.name = "event_birthday_with_year",
     .rows = {Row(kEvent, 1).d(1, "1990-05-17").d(2, "3")},
     .lines = unnamed({"BDAY:1990-05-17"})},
    {.name = "event_anniversary_without_year",
     .rows = {Row(kEvent, 1).d(1, "--05-17").d(2, "1")},
     .lines = unnamed({"X-ANNIVERSARY:1604-05-17"})},
    {.name = "event_no_type_is_other",
     .rows = {Row(kEvent, 1).d(1, "2020-01-01")},
     .lines = unnamed({"X-QUORVEL-EVENT;TYPE=OTHER:2020-01-01"})},
    {.name = "event_custom_label",
     .rows = {Row(kEvent, 1).d(1, "2020-01-01").d(2, "0").d(3, "Met, first"),
              Row(kEvent, 2).d(1, "2021-01-01").d(2, "0")},
     .lines = unnamed({"X-QUORVEL-EVENT;TYPE=\"Met, first\":2020-01-01",
                       "X-QUORVEL-EVENT;TYPE=CUSTOM:2021-01-01"})},
    {.name = "event_date_not_escaped_and_bare_dashes",
     .rows = {Row(kEvent, 1).d(1, "a,b;c").d(2, "2"), Row(kEvent, 2).d(1, "--").d(2, "3")},
     .lines = unnamed({"X-QUORVEL-EVENT;TYPE=OTHER:a,b;c", "BDAY;X-APPLE-OMIT-YEAR=1604:1604-"})},
    // Values written unescaped lose their line breaks: none may end the line early or add one.
    {.name = "event_date_line_breaks_dropped",
     .rows = {Row(kEvent, 1).d(1, "2020\r\n\r\n01"), Row(kEvent, 2).d(1, "20\n21\r-01")},
     .lines = unnamed({"X-QUORVEL-EVENT;TYPE=OTHER:202001", "X-QUORVEL-EVENT;TYPE=OTHER:2021-01"})},
    {.name = "event_date_cannot_add_properties",
     .rows = {Row(kEvent, 1).d(1, "2020-01-01\r\nEND:VCARD\r\nBEGIN:VCARD").d(2, "3")},
     .lines = unnamed({"BDAY:2020-01-01END:VCARDBEGIN:VCARD"})},
    {.name = "type_labels_line_breaks_dropped",
     .rows = {Row(kEmail, 1).d(1, "a@b").d(2, "0").d(3, "Work,\r\nNOTE:x"),
              Row(kPhone, 2).d(1, "1").d(2, "0").d(3, "Mum\nmobile"),
              Row(kEvent, 3).d(1, "2020-01-01").d(2, "0").d(3, "Met\r")},
     .lines = unnamed({"EMAIL;TYPE=INTERNET,\"Work,NOTE:x\":a@b", "TEL;TYPE=VOICE,Mummobile:1",
                       "X-QUORVEL-PHONE-V2-TYPE-CODE:0", "X-QUORVEL-EVENT;TYPE=Met:2020-01-01"})},
    {.name = "im_service_line_breaks_dropped",
     .rows = {Row(kIm, 1).d(1, "ann").d(6, "Chat\r\nNet")},
     .lines = unnamed({"IMPP;X-SERVICE-TYPE=ChatNet:x-apple:ann", "X-QUORVEL-IM-PROTOCOL:-1"})},

    // ---- Photo
    {.name = "photo_jpeg",
     .rows = {Row(kPhoto, 1).blob({0xff, 0xd8, 0xff, 0xe0})},
     .lines = unnamed({"PHOTO;ENCODING=b;TYPE=JPEG:/9j/4A=="})},
    {.name = "photo_png",
     .rows = {Row(kPhoto, 1).blob({0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a})},
     .lines = unnamed({"PHOTO;ENCODING=b;TYPE=PNG:iVBORw0KGgo="})},
    {.name = "photo_other_format",
     .rows = {Row(kPhoto, 1).blob({'G', 'I', 'F', '8'})},
     .lines = unnamed({"PHOTO;ENCODING=b:R0lGOA=="})},
    {.name = "photo_short_jpeg_prefix_is_no_format",
     .rows = {Row(kPhoto, 1).blob({0xff, 0xd8})},
     .lines = unnamed({"PHOTO;ENCODING=b:/9g="})},
    {.name = "photo_empty_or_null_no_line",
     .rows = {Row(kPhoto, 1).blob({})},
     .lines = unnamed({})},
    {.name = "photo_first_row_only",
     .rows = {Row(kPhoto, 1).d(14, "7"), Row(kPhoto, 2).blob({'G', 'I', 'F', '8'})},
     .lines = unnamed({})},
    {.name = "photo_super_primary_row_first",
     .rows = {Row(kPhoto, 1).blob({0xff, 0xd8}),
              Row(kPhoto, 2).blob({'G', 'I', 'F', '8'}).super_primary()},
     .lines = unnamed({"PHOTO;ENCODING=b:R0lGOA=="})},

    // ---- What is not written
    {.name = "unknown_mimetypes_ignored",
     .rows = {Row("vnd.android.cursor.item/group_membership", 1).d(1, "5"),
              Row("vnd.android.cursor.item/sip_address", 2).d(1, "sip:ann@example"),
              Row("vnd.android.cursor.item/relation", 3).d(1, "Bob"),
              Row("vnd.android.cursor.item/Phone_v2", 4).d(1, "123"),
              Row("vnd.android.cursor.item/phone_v2 ", 5).d(1, "123"),
              Row("vnd.example/note", 6).d(1, "x")},
     .lines = unnamed({})},

    // ---- Kept properties: after the catalogue's, by id whatever their flags, as group, name,
    // parameters and value; nothing a client stores there can end the card or add a line
    {.name = "kept_after_the_catalogue_by_id",
     .rows = {Row(kKept, 7).d(1, "item1").d(2, "X-ABLABEL").d(4, "_$!<Spouse>!$_"),
              Row(kKept, 3).d(2, "CATEGORIES").d(4, "a,b").super_primary(),
              Row(kPhoto, 4).blob({'G', 'I', 'F', '8'}),
              Row(kKept, 5).d(1, "item1").d(2, "X-ABRELATEDNAMES").d(3, ";TYPE=pref").d(4, "Jo"),
              Row(kKept, 8).d(2, "X-EMPTY")},
     .lines = unnamed({"PHOTO;ENCODING=b:R0lGOA==", "CATEGORIES:a,b",
                       "item1.X-ABRELATEDNAMES;TYPE=pref:Jo", "item1.X-ABLABEL:_$!<Spouse>!$_",
                       "X-EMPTY:"})},
    {.name = "kept_never_the_writers_own_lines_or_malformed_ones",
     .rows = {Row(kKept, 1).d(2, "END").d(4, "VCARD"), Row(kKept, 2).d(2, "begin").d(4, "VCARD"),
              Row(kKept, 3).d(1, "a").d(2, "END").d(4, "VCARD"),
              Row(kKept, 4).d(2, "VERSION").d(4, "4.0"), Row(kKept, 5).d(2, "Prodid").d(4, "x"),
              Row(kKept, 6).d(2, "REV").d(4, "x"), Row(kKept, 7).d(2, "EN").d(3, "D").d(4, "VCARD"),
              Row(kKept, 8).d(2, "X-A:B").d(4, "x"), Row(kKept, 9).d(2, "").d(4, "x"),
              Row(kKept, 10).d(1, "a:b").d(2, "X-A").d(4, "x"), Row(kKept, 11).d(4, "x"),
              Row(kKept, 12).d(2, "X-OK").d(3, ";A=\"1\r\n2\"").d(4, "x\r\nEND:VCARD")},
     .lines = unnamed({"X-OK;A=\"12\":xEND:VCARD"})},
    // ---- Property order is fixed, whatever the order of the rows
    {.name = "property_order",
     .rows = {Row(kPhoto, 1).blob({'G', 'I', 'F', '8'}), Row(kNote, 2).d(1, "note"),
              Row(kEvent, 3).d(1, "2000-01-01").d(2, "3"), Row(kWebsite, 4).d(1, "w"),
              Row(kIm, 5).d(1, "i").d(5, "7"), Row(kAddress, 6).d(7, "C"), Row(kPhone, 7).d(1, "p"),
              Row(kEmail, 8).d(1, "e"), Row(kOrganization, 9).d(1, "O"),
              Row(kNickname, 10).d(1, "N"), Row(kName, 11).d(1, "Ann Lee")},
     .lines = {"FN:Ann Lee", "N:;;;;", "NICKNAME:N", "ORG:O;", "EMAIL;TYPE=INTERNET:e",
               "TEL;TYPE=VOICE:p", "X-QUORVEL-PHONE-V2-TYPE-CODE:7", "ADR:;;;C;;;",
               "IMPP;X-SERVICE-TYPE=Jabber:xmpp:i", "X-QUORVEL-IM-PROTOCOL:7", "URL:w",
               "BDAY:2000-01-01", "NOTE:note", "PHOTO;ENCODING=b:R0lGOA=="}},
};

class VcardLines : public ::testing::TestWithParam<Case> {};

TEST_P(VcardLines, WritesExactLines) {
  const Case& c = GetParam();
  const std::string text = serialize_vcard(kUid, raw_contact(c.display_name), c.rows);

  // These four lines have indexes 0 to 3, then FN and N take 4 and 5 when no phonetic names or
  // other lines intervene. Later tests rely on that when they read lines[3] for the UID and
  // lines[6] for the first property after the name.
  std::vector<std::string> expected = {"BEGIN:VCARD", "VERSION:3.0",
                                       "PRODID:-//Quorvel//kinroll 0.1//EN",
                                       "UID:urn:uuid:" + std::string(kUid)};
  expected.insert(expected.end(), c.lines.begin(), c.lines.end());
  expected.push_back("REV:20240131T235959Z");
  expected.push_back("END:VCARD");
  // The whole list is compared, so an extra, dropped or misplaced line fails the case, not just a
  // wrong value.
  EXPECT_EQ(split_crlf(text), expected);
  // Needed besides the comparison above, since split_crlf gives the same list whether or not the
  // last line is ended.
  EXPECT_TRUE(text.ends_with("END:VCARD\r\n"));
}

// The lambda names each test after its case, as in Vcard/VcardLines.WritesExactLines/photo_png, so
// one case can be run with a filter and stays findable when the table is reordered.
INSTANTIATE_TEST_SUITE_P(Vcard, VcardLines, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return param.param.name;
                         });

// =============================================================================================
// Whole texts

TEST(VcardSerialize, MinimalContactExactText) {
  // The expected text is spelled out with its line ends and without split_crlf, so the exact bytes
  // of the smallest card are fixed independently of the helpers above.
  EXPECT_EQ(serialize_vcard("u-1", raw_contact("Ann"), std::vector<model::DataRow>{}),
            "BEGIN:VCARD\r\n"
            "VERSION:3.0\r\n"
            "PRODID:-//Quorvel//kinroll 0.1//EN\r\n"
            "UID:urn:uuid:u-1\r\n"
            "FN:Ann\r\n"
            "N:;;;;\r\n"
            "REV:20240131T235959Z\r\n"
            "END:VCARD\r\n");
}

// The card's own UID, kept, is served in place of the contact's: the first by id that has a value
// and can be written, and no other UID line.
TEST(VcardSerialize, KeptUidInPlaceOfTheContacts) {
  struct UidCase {
    std::vector<DataRow> rows;
    std::string line;
  };
  // In the third case id 4 beats id 5 although it is listed later, and its group and parameters
  // are written with it; the lower-case name of the other row still counts as UID. In the fourth,
  // one row has no value and the other has parameters without a leading semicolon, so neither can
  // be used and the contact's own UID returns.
  const std::vector<UidCase> cases = {
      {{}, "UID:urn:uuid:u-1"},
      {{Row(kKept, 2).d(2, "UID").d(4, "abc")}, "UID:abc"},
      {{Row(kKept, 5).d(2, "uid").d(4, "second"),
        Row(kKept, 4).d(1, "g").d(2, "UID").d(3, ";X=1").d(4, "first")},
       "g.UID;X=1:first"},
      {{Row(kKept, 2).d(2, "UID").d(4, ""), Row(kKept, 3).d(2, "UID").d(3, "bad").d(4, "x")},
       "UID:urn:uuid:u-1"},
  };
  for (const auto& c : cases) {
    const auto lines = split_crlf(serialize_vcard("u-1", raw_contact(), c.rows));
    // Fatal on purpose: lines[3] on the next line would read past the end if the text had fewer
    // lines.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[3], c.line);
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [](const std::string& line) { return line.find("UID") != std::string::npos; }),
              1)
        << c.line;
  }
}

TEST(VcardSerialize, UidIsNotEscaped) {
  const std::string text = serialize_vcard("a,b;c", raw_contact(), std::vector<model::DataRow>{});
  // The CR LF on both sides makes this a match of the whole line, so a backslash before the comma
  // or semicolon would fail it.
  EXPECT_NE(text.find("\r\nUID:urn:uuid:a,b;c\r\n"), std::string::npos) << text;
}

// Ids start at 10, which leaves the lower ones free for the row order test to add rows that must
// sort ahead of these.
std::vector<DataRow> typical_contact() {
  return {Row(kName, 10).d(1, "Ann Lee").d(2, "Ann").d(3, "Lee"),
          Row(kPhone, 11).d(1, "+49 30 1234567").d(2, "2").d(4, "+49301234567").super_primary(),
          Row(kPhone, 12).d(1, "+49 30 7654321").d(2, "3").d(4, "+49307654321"),
          Row(kEmail, 13).d(1, "ann@example.org").d(2, "1"),
          Row(kAddress, 14)
              .d(1, "Main St 1, 10115 Berlin, Germany")
              .d(2, "1")
              .d(4, "Main St 1")
              .d(7, "Berlin")
              .d(9, "10115")
              .d(10, "Germany"),
          Row(kNote, 15).d(1, "Met at the conference; likes tea, not coffee.")};
}

TEST(VcardSerialize, TypicalContactExactText) {
  // The phones come before the e-mail among the rows but after it in the card: property order is
  // fixed, and row order counts only within one type. LABEL and NOTE are escaped, and the lines
  // for number and type code stay directly behind their own TEL.
  EXPECT_EQ(serialize_vcard(kUid, raw_contact(), typical_contact()),
            "BEGIN:VCARD\r\n"
            "VERSION:3.0\r\n"
            "PRODID:-//Quorvel//kinroll 0.1//EN\r\n"
            "UID:urn:uuid:0b5e7f4a-3c1d-4e8f-9a2b-6c7d8e9f0a1b\r\n"
            "FN:Ann Lee\r\n"
            "N:Lee;Ann;;;\r\n"
            "EMAIL;TYPE=HOME,INTERNET:ann@example.org\r\n"
            "TEL;TYPE=CELL,VOICE,PREF:+49 30 1234567\r\n"
            "X-QUORVEL-NORMALIZED-NUMBER:+49301234567\r\n"
            "X-QUORVEL-PHONE-V2-TYPE-CODE:2\r\n"
            "TEL;TYPE=WORK,VOICE:+49 30 7654321\r\n"
            "X-QUORVEL-NORMALIZED-NUMBER:+49307654321\r\n"
            "X-QUORVEL-PHONE-V2-TYPE-CODE:3\r\n"
            "ADR;TYPE=HOME:;;Main St 1;Berlin;;10115;Germany\r\n"
            "LABEL;TYPE=HOME:Main St 1\\, 10115 Berlin\\, Germany\r\n"
            "NOTE:Met at the conference\\; likes tea\\, not coffee.\r\n"
            "REV:20240131T235959Z\r\n"
            "END:VCARD\r\n");
}

TEST(VcardSerialize, ByteStableWhateverTheRowOrder) {
  std::vector<DataRow> rows = typical_contact();
  // Id 3 sorts before the name with id 10, so FN changes from "Ann Lee" to "Other name". The rows
  // added after it likewise make ties, flags and ids compete within phone, e-mail and photo.
  rows.push_back(Row(kName, 3).d(1, "Other name"));
  rows.push_back(Row(kPhone, 4).d(1, "111").primary());
  rows.push_back(Row(kPhone, 2).d(1, "222"));
  rows.push_back(Row(kEmail, 5).d(1, "b@example.org").super_primary());
  rows.push_back(Row(kPhoto, 6).blob({0xff, 0xd8, 0xff, 1, 2, 3}));
  // Must leave no trace, as the JPEG with id 6 sorts first and only one photo is written.
  rows.push_back(Row(kPhoto, 7).blob({'G', 'I', 'F', '8'}));
  rows.push_back(Row("vnd.android.cursor.item/group_membership", 1).d(1, "1"));
  const std::string reference = serialize_vcard(kUid, raw_contact(), rows);
  EXPECT_NE(reference.find("FN:Other name\r\n"), std::string::npos);  // the lower id wins
  EXPECT_NE(reference.find("PHOTO;ENCODING=b;TYPE=JPEG:"), std::string::npos);

  // A fixed seed repeats the same shuffles on a given standard library, so a failing round can be
  // run again. Ids are unique within each type here; with equal ids and flags the order would not
  // be determined.
  std::mt19937 random(42);
  for (int round = 0; round < 50; ++round) {
    std::shuffle(rows.begin(), rows.end(), random);
    // Fatal, so that the first bad order ends the test instead of printing up to fifty whole
    // cards.
    ASSERT_EQ(serialize_vcard(kUid, raw_contact(), rows), reference) << "round " << round;
  }
  std::reverse(rows.begin(), rows.end());
  EXPECT_EQ(serialize_vcard(kUid, raw_contact(), rows), reference);
}

TEST(VcardSerialize, ManyRowsBeyondTheInlineBuffer) {
  std::vector<DataRow> rows;
  // Rows go in from 100 down to 1 and must come out from 1 up to 100. Sorting ids as numbers
  // matters too: as text, n10 would come before n2.
  for (int i = 100; i > 0; --i) rows.push_back(Row(kNote, i).d(1, "n" + std::to_string(i)));
  const std::string text = serialize_vcard(kUid, raw_contact(), rows);
  std::string expected;
  for (int i = 1; i <= 100; ++i) expected += "NOTE:n" + std::to_string(i) + "\r\n";
  // Joining the N line, the notes and REV into one search string proves that the notes are
  // adjacent and complete, with nothing before, between or after them.
  EXPECT_NE(text.find("N:;;;;\r\n" + expected + "REV:"), std::string::npos);
}

TEST(VcardSerialize, LongNoteWithMultiByteCharactersIsFolded) {
  std::string note;
  // Each round adds 12 bytes, ten for the four characters and two for comma and space, so the note
  // has 480 bytes. Escaping the 40 commas makes 520, and "NOTE:" brings the line to 525.
  for (int i = 0; i < 40; ++i) note += "a\u00e9\u20ac\U0001F600, ";  // 1, 2, 3 and 4 bytes
  const std::string text =
      serialize_vcard(kUid, raw_contact(), std::vector<DataRow>{Row(kNote, 1).d(1, note)});
  expect_folded_shape(text);
  for (const auto& line : split_crlf(text)) {
    ASSERT_FALSE(line.empty());
    // Takes off just the fold's own space. What follows must begin a character, or the fold cut a
    // multi-byte character in two.
    const std::string_view content =
        line.starts_with(' ') ? std::string_view(line).substr(1) : line;
    EXPECT_TRUE(starts_utf8_character(content.front())) << line;
  }
  // 480 / 75 is 6, so more than 14 physical lines are required. The eight other lines of the card
  // do not fold, and 525 bytes need at least eight lines, giving 16 or more.
  EXPECT_GT(split_crlf(text).size(), 8u + note.size() / 75);  // the note takes several lines
  EXPECT_EQ(split_crlf(unfold(text))[6], "NOTE:" + esc(note));
  // Folding the joined text again must give the same bytes, which shows that the serializer cuts
  // at the same places as fold_lines.
  EXPECT_EQ(fold_lines(unfold(text)), text);
}

TEST(VcardSerialize, PngPhotoIsFoldedBase64) {
  model::Bytes png = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a};
  // The cast keeps the low eight bits, so the bytes cycle through varied values. With the eight
  // leading bytes the image has 308 bytes, or 412 Base64 characters, enough for several
  // continuation lines.
  for (int i = 0; i < 300; ++i) png.push_back(static_cast<std::uint8_t>(i * 7));
  const std::string text =
      serialize_vcard(kUid, raw_contact(), std::vector<DataRow>{Row(kPhoto, 1).blob(png)});
  expect_folded_shape(text);

  const auto lines = split_crlf(text);
  // The property's head is exactly 26 characters long, so 49 characters of Base64 follow on the
  // first line to reach 75.
  EXPECT_EQ(lines[6].substr(0, 26), "PHOTO;ENCODING=b;TYPE=PNG:");
  EXPECT_EQ(lines[6].size(), 75u);
  EXPECT_EQ(lines[7].front(), ' ');
  // The space counts towards the limit: one space and 74 characters of Base64.
  EXPECT_EQ(lines[7].size(), 75u);

  const std::string expected_base64 = platform::base64_encode(
      std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  EXPECT_EQ(split_crlf(unfold(text))[6], "PHOTO;ENCODING=b;TYPE=PNG:" + expected_base64);
  EXPECT_EQ(split_crlf(unfold(text)).back(), "END:VCARD");
}

// Photos of sizes around the first line's end (36 JPEG bytes fill it exactly), around the
// encoder's pieces of 3 MiB, and of each remainder modulo 3: the unfolded line is libsodium's
// Base64 of the bytes, and the text is folded exactly as a folded copy of its unfolded form.
TEST(VcardSerialize, PhotosOfEverySizeAreFoldedBase64OfTheirBytes) {
  std::mt19937 random(7);
  // With the 27 characters of the JPEG head, 36 bytes give 48 of Base64 and a line of exactly 75,
  // while 37 bytes give 52 and must fold. 3145728 is divisible by 3, so it ends without padding,
  // and the next two sizes leave remainders 1 and 2 just past that boundary.
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{36}, std::size_t{37},
        std::size_t{100000}, std::size_t{3145728}, std::size_t{3145729}, std::size_t{3145730}}) {
    SCOPED_TRACE(size);
    model::Bytes jpeg(size);
    for (auto& byte : jpeg) byte = static_cast<std::uint8_t>(random());
    // Overwrites the random start so that the format is recognised. For sizes 1 and 2 only that
    // many bytes are copied, which is too few, and the expected head below therefore has no TYPE.
    std::copy_n(std::begin({0xff, 0xd8, 0xff}), std::min<std::size_t>(size, 3), jpeg.begin());
    const std::string text =
        serialize_vcard(kUid, raw_contact(), std::vector<DataRow>{Row(kPhoto, 1).blob(jpeg)});
    expect_folded_shape(text);
    // The texts reach more than 4 MB for the largest sizes, so only the offset of the first
    // difference is compared; npos means equal.
    EXPECT_EQ(first_difference(fold_lines(unfold(text)), text), std::string_view::npos);
    const std::string prefix = size >= 3 ? "PHOTO;ENCODING=b;TYPE=JPEG:" : "PHOTO;ENCODING=b:";
    EXPECT_EQ(
        first_difference(split_crlf(unfold(text))[6],
                         prefix + platform::base64_encode(std::string_view(
                                      reinterpret_cast<const char*>(jpeg.data()), jpeg.size()))),
        std::string_view::npos);
    if (size == 36) {
      EXPECT_EQ(split_crlf(text)[6].size(), 75u);  // not folded
    }
  }
}

// A value written as it stands loses its line breaks before it is folded, however long.
TEST(VcardSerialize, LongValueLosesItsLineBreaksAndIsFolded) {
  // The line breaks sit inside and at the end of the label. Without them it is 60 + 30 + 2 = 92
  // bytes, and since it has no comma, semicolon or colon it is written without quotes.
  const std::string label = std::string(60, 'w') + "\r\n" + std::string(30, 'x') + "\n\u00e9\r";
  const std::string text = serialize_vcard(
      kUid, raw_contact(), std::vector<DataRow>{Row(kEmail, 1).d(1, "a@b").d(2, "0").d(3, label)});
  expect_folded_shape(text);
  // The joined line is 20 + 92 + 4 = 116 bytes, so it folds once. Breaks removed after folding
  // instead would move the cut or destroy the fold itself.
  const std::string line =
      "EMAIL;TYPE=INTERNET," + std::string(60, 'w') + std::string(30, 'x') + "\u00e9:a@b";
  // fold_lines ends the line with CR LF even though the input has none, so the search covers the
  // property from its start to its line end.
  EXPECT_NE(text.find("\r\n" + fold_lines(line)), std::string::npos) << text;
}

// =============================================================================================
// REV

struct RevCase {
  std::string name;
  std::int64_t updated_at;
  std::string rev;
};

void PrintTo(const RevCase& c, std::ostream* os) {
  *os << c.name << " " << c.updated_at;
}

class VcardRev : public ::testing::TestWithParam<RevCase> {};

TEST_P(VcardRev, Formats) {
  // Checks the formatter alone first and then the same value inside a card, so a failure tells
  // whether the formatting or its use in serialize_vcard is at fault.
  EXPECT_EQ(rev_timestamp(GetParam().updated_at), GetParam().rev);
  db::RawContact raw = raw_contact();
  raw.updated_at = GetParam().updated_at;
  const std::string text = serialize_vcard(kUid, raw, std::vector<model::DataRow>{});
  EXPECT_TRUE(text.ends_with("\r\nREV:" + GetParam().rev + "\r\nEND:VCARD\r\n")) << text;
}

// Milliseconds are rounded down, not towards zero: -1 belongs to second -1, which is 23:59:59 on
// the last day of 1969, and -1001 to second -2, one earlier. Only the years 0000 to 9999 fit the
// four-digit form; a time one millisecond outside on either side falls back to the epoch, as do
// the extremes of int64.
INSTANTIATE_TEST_SUITE_P(
    Vcard, VcardRev,
    ::testing::Values(
        RevCase{"epoch", 0, "19700101T000000Z"},
        RevCase{"example", 1706745599000, "20240131T235959Z"},
        RevCase{"milliseconds_rounded_down", 1706745599999, "20240131T235959Z"},
        RevCase{"leap_day", 951782400000, "20000229T000000Z"},
        RevCase{"one_ms_before_epoch", -1, "19691231T235959Z"},
        RevCase{"one_second_before_epoch", -1000, "19691231T235959Z"},
        RevCase{"floor_for_negative", -1001, "19691231T235958Z"},
        RevCase{"last_representable", 253402300799999, "99991231T235959Z"},
        RevCase{"after_year_9999", 253402300800000, "19700101T000000Z"},
        RevCase{"first_representable", -62167219200000, "00000101T000000Z"},
        RevCase{"before_year_0", -62167219200001, "19700101T000000Z"},
        RevCase{"int64_max", std::numeric_limits<std::int64_t>::max(), "19700101T000000Z"},
        RevCase{"int64_min", std::numeric_limits<std::int64_t>::min(), "19700101T000000Z"}),
    [](const ::testing::TestParamInfo<RevCase>& param) { return param.param.name; });

// =============================================================================================
// Folding

TEST(VcardFold, ShortLinesUnchanged) {
  // Exactly 75 bytes is still allowed, and the CR LF does not count towards the limit.
  const std::string line75(75, 'x');
  EXPECT_EQ(fold_lines("A\r\n" + line75 + "\r\n"), "A\r\n" + line75 + "\r\n");
}

TEST(VcardFold, SeventySixBytes) {
  EXPECT_EQ(fold_lines(std::string(76, 'x') + "\r\n"), std::string(75, 'x') + "\r\n x\r\n");
}

TEST(VcardFold, ContinuationLinesHoldSeventyFourBytes) {
  // The 224 bytes are cut after 75, 149 and 223. Continuation lines have room for 74 because their
  // leading space is part of the 75, so the last c spills onto a line of its own.
  const std::string text = std::string(75, 'a') + std::string(74, 'b') + std::string(75, 'c');
  EXPECT_EQ(fold_lines(text + "\r\n"), std::string(75, 'a') + "\r\n " + std::string(74, 'b') +
                                           "\r\n " + std::string(74, 'c') + "\r\n c\r\n");
}

TEST(VcardFold, EmptyPiecesDroppedAndLastPieceEnded) {
  // Empty lines vanish rather than being passed on, so a text of nothing but line ends becomes
  // empty. An unterminated last line gains its CR LF, which lets callers pass a bare line.
  EXPECT_EQ(fold_lines(""), "");
  EXPECT_EQ(fold_lines("\r\n\r\n"), "");
  EXPECT_EQ(fold_lines("A\r\n\r\nB"), "A\r\nB\r\n");
  EXPECT_EQ(fold_lines("A\nB\rC\r\n"), "A\nB\rC\r\n");  // lone LF and CR stay
}

// The limit is in bytes, but a cut must not fall inside a UTF-8 character. The emoji shows the
// longest way back: 72 + 4 bytes make 76, the cut at 75 lands on its last byte and moves back
// three to 72.
TEST(VcardFold, CutMovesBackToTheCharacterStart) {
  // "é" is two bytes at offsets 74 and 75: the cut at 75 moves back to 74.
  EXPECT_EQ(fold_lines(std::string(74, 'a') + "\u00e9b"),
            std::string(74, 'a') + "\r\n \u00e9b\r\n");
  // "€" is three bytes at 73..75.
  EXPECT_EQ(fold_lines(std::string(73, 'a') + "\u20ac"), std::string(73, 'a') + "\r\n \u20ac\r\n");
  // "😀" is four bytes at 72..75.
  EXPECT_EQ(fold_lines(std::string(72, 'a') + "\U0001F600"),
            std::string(72, 'a') + "\r\n \U0001F600\r\n");
  // A character ending exactly at the limit is not moved.
  EXPECT_EQ(fold_lines(std::string(73, 'a') + "\u00e9" + "b"),
            std::string(73, 'a') + "\u00e9\r\n b\r\n");
}

TEST(VcardFold, LongMultiByteLinesRoundTrip) {
  for (const std::string_view unit :
       {"\u00e9", "\u20ac", "\U0001F600", "a\u20ac\U0001F600\u00e9"}) {
    // Shifting the start by 0 to 3 bytes moves the characters against the cut, so units of two,
    // three and four bytes are met at each of their possible offsets.
    for (std::size_t prefix = 0; prefix < 4; ++prefix) {
      std::string line(prefix, 'p');
      while (line.size() < 400) line += unit;
      const std::string folded = fold_lines(line + "\r\n");
      expect_folded_shape(folded);
      const auto physical = split_crlf(folded);
      for (std::size_t i = 0; i < physical.size(); ++i) {
        const std::string_view content =
            i > 0 ? std::string_view(physical[i]).substr(1) : std::string_view(physical[i]);
        ASSERT_TRUE(starts_utf8_character(content.front())) << physical[i];
        // Every chunk but the last is as long as it can be without splitting a character.
        if (i + 1 < physical.size()) {
          // A character has at most four bytes, so a cut moves back by three at most: at least 72
          // bytes on the first line and 71 on the others. This catches folding that is correct but
          // needlessly short.
          ASSERT_GE(content.size(), (i == 0 ? 75u : 74u) - 3u);
        }
      }
      EXPECT_EQ(unfold(folded), line + "\r\n");
    }
  }
}

TEST(VcardFold, MalformedUtf8StillProgresses) {
  // These are all continuation bytes, so moving back to a character start finds none within the
  // line. The cut must still advance, or folding would not end; the checks ask only for short
  // lines and for the bytes to come back unchanged.
  const std::string line(200, '\x80');
  const std::string folded = fold_lines(line);
  expect_folded_shape(folded);
  EXPECT_EQ(unfold(folded), line + "\r\n");
}

// =============================================================================================
// Helpers

TEST(VcardHelpers, Esc) {
  EXPECT_EQ(esc(""), "");
  EXPECT_EQ(esc("plain text: yes"), "plain text: yes");
  // Backslash, semicolon and comma each gain a backslash, LF becomes a backslash and n, and CR is
  // dropped. That leaves CR LF as a single break, as the next check shows.
  EXPECT_EQ(esc("a\\b;c,d\ne\rf"), "a\\\\b\\;c\\,d\\nef");
  EXPECT_EQ(esc("\r\n"), "\\n");
  EXPECT_EQ(esc(";;"), "\\;\\;");
  EXPECT_EQ(esc("\u00e9,\u20ac"), "\u00e9\\,\u20ac");
}

TEST(VcardHelpers, Quote) {
  // Only a comma, semicolon or colon calls for quotes. Double quotes inside are removed just then,
  // since they would end the quoted text early; a label with nothing but double quotes, such as
  // Say "hi", stays as it is. For "a,b" with its own quotes, the old pair is removed and a new one
  // added, so the result looks unchanged.
  EXPECT_EQ(quote(""), "");
  EXPECT_EQ(quote("Mum"), "Mum");
  EXPECT_EQ(quote("Say \"hi\""), "Say \"hi\"");
  EXPECT_EQ(quote("Mum, day"), "\"Mum, day\"");
  EXPECT_EQ(quote("a:b"), "\"a:b\"");
  EXPECT_EQ(quote("a;b"), "\"a;b\"");
  EXPECT_EQ(quote("\"a,b\""), "\"a,b\"");
  EXPECT_EQ(quote(",\"\""), "\",\"");
}

TEST(VcardHelpers, IntOf) {
  using std::nullopt;
  // The entire text must be one optional sign followed by ASCII digits, within the 32-bit range;
  // blanks, suffixes and other digits give no value instead of a partial one. 2147483647 is the
  // last that fits and one more is refused. Since std::from_chars does not take a leading plus,
  // code that strips it must still refuse "+-2".
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::int32_t>>> cases = {
      {"2", 2},
      {"+2", 2},
      {"-5", -5},
      {"007", 7},
      {"0", 0},
      {"-0", 0},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"2147483648", nullopt},
      {"-2147483649", nullopt},
      {"99999999999999999999", nullopt},
      {"", nullopt},
      {"+", nullopt},
      {"-", nullopt},
      {"+-2", nullopt},
      {" 2", nullopt},
      {"2 ", nullopt},
      {"2x", nullopt},
      {"0x10", nullopt},
      {"1.0", nullopt},
      {"\u0663", nullopt},  // Arabic-Indic digit three
      {nullopt, nullopt},
  };
  for (const auto& [column, expected] : cases) {
    // The message names the input, and writes NULL for an empty optional, which must not be
    // dereferenced.
    EXPECT_EQ(int_of(column), expected) << (column ? *column : "NULL");
  }
}

}  // namespace
}  // namespace kinroll::vcard
