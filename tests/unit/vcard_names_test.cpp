/*
 * Checks how a card gets its name and how spellings used by other programs turn into rows, and
 * that both stay the same once the card is stored and served. Each case passes through read_one,
 * which wants the text of a single card, and rows_of puts the rows into short strings to compare.
 * expect_fixed_point then sends the card through serve, read_one and serve again and compares
 * name, rows and bytes. The contact id and the time in serve are constant, so two served texts
 * differ only where the cards do.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/raw_contacts.hpp"
#include "model/data_fields.hpp"
#include "vcard/card_reader.hpp"
#include "vcard/kept_property.hpp"
#include "vcard/vcard_serialize.hpp"
#include "vcard/written_kind.hpp"

namespace kinroll::vcard::names_test {
namespace {

// ---------------------------------------------------------------------------------------------
// Cards read, stored and served as the CardDAV server and `export` serve them

std::string card(std::string_view version, std::string_view lines) {
  // `lines` has to end with its own line break: END:VCARD is appended directly, and a last
  // property without one would swallow it.
  return "BEGIN:VCARD\r\nVERSION:" + std::string(version) + "\r\n" + std::string(lines) +
         "END:VCARD\r\n";
}

// For anything but exactly one readable card this records a failure, shows the text and returns an
// empty ReadCard, so the caller runs on and its own comparisons may fail as well.
ReadCard read_one(std::string_view text) {
  std::vector<CardResult> results = read_cards(text);
  if (results.size() != 1 || !std::holds_alternative<ReadCard>(results[0])) {
    ADD_FAILURE() << "not one readable card:\n" << text;
    return {};
  }
  return std::get<ReadCard>(std::move(results[0]));
}

std::string serve(const ReadCard& read) {
  db::RawContact raw;
  raw.display_name = read.display_name;
  raw.updated_at = 1706745599000;
  return serialize_vcard("0f1e2d3c-0000-4000-8000-000000000001", raw, stored_rows(read, 1));
}

// The rows of the catalogue's mimetypes, one line each: `im data="x" protocol=-1`.
std::vector<std::string> rows_of(const ReadCard& read) {
  std::vector<std::string> out;
  for (const ImportedRow& row : read.rows) {
    // The UID the writer was given comes back as the card's own; it is no fact of the card.
    if (!kind_of(row.mimetype) || is_uid_row(row)) continue;
    // Takes what follows the last slash: vnd.android.cursor.item/nickname gives `nickname`.
    // Without a slash rfind returns npos, npos + 1 wraps to 0 and the whole mimetype is used.
    std::string line = row.mimetype.substr(row.mimetype.rfind('/') + 1);
    if (row.is_primary) line += " pref";
    // Fields come out in the map's own order, which the expected strings follow, as in city,
    // country, postcode, street, type. Text is quoted and numbers are not, so "1" and 1 stay
    // distinct. A value of another kind, such as the bytes of a photo, leaves only `key=`.
    for (const auto& [key, value] : row.fields) {
      line += " " + key + "=";
      if (const auto* text = std::get_if<std::string>(&value)) line += "\"" + *text + "\"";
      if (const auto* number = std::get_if<std::int32_t>(&value)) line += std::to_string(*number);
    }
    out.push_back(std::move(line));
  }
  return out;
}

std::string fn_line(std::string_view served) {
  // The line break in front keeps the search from stopping at an `FN:` inside a value. BEGIN:VCARD
  // comes first in a served card, so FN has a line break before it.
  const std::size_t start = served.find("\r\nFN:");
  if (start == std::string_view::npos) return "(no FN line)";
  // Both offsets step over the two bytes of the line break before FN. A search from `start` itself
  // would find that same break again, and `end - start - 2` would wrap around. A name long enough
  // to be folded would come back cut at the fold.
  const std::size_t end = served.find("\r\n", start + 2);
  return std::string(served.substr(start + 2, end - start - 2));
}

// Served, read again and served again, a card gives the same rows and the same bytes.
void expect_fixed_point(const ReadCard& first) {
  // The cases here have no UID of their own, while `again` reads the one the writer put in.
  // rows_of leaves it out of the comparison, and the last check needs the writer to give the same
  // UID line from the id and from the card. That check also covers values rows_of does not print.
  const std::string served = serve(first);
  const ReadCard again = read_one(served);
  EXPECT_EQ(again.display_name, first.display_name) << served;
  EXPECT_EQ(rows_of(again), rows_of(first)) << served;
  EXPECT_EQ(serve(again), served);
}

// =============================================================================================
// A card without a usable FN is named as a phone names it

struct NameCase {
  std::string name;
  std::string text;
  // Nothing for a card with nothing to name it by (only dates or a photo): no name is made up.
  std::optional<std::string> display_name;
};

// N lists family, given, middle, prefix and suffix, and a Western name is put together as prefix,
// given, middle, family, suffix: `Lee;Ann;;Dr.;PhD` gives "Dr. Ann Lee PhD". In the Korean case
// the prefix still gets its space, and only family and given name are joined without one. Readings
// go family first, whichever line comes first in the card. ORG gives its first non-empty part, not
// the whole list.
const std::vector<NameCase> kNames = {
    // From N: Western order with single spaces, parts trimmed, empty ones left out.
    {"no_fn_full_western_n", card("2.1", "N:Lee;Ann;Marie;;\r\n"), "Ann Marie Lee"},
    {"empty_fn_prefix_and_suffix", card("3.0", "FN:\r\nN:Lee;Ann;;Dr.;PhD\r\n"), "Dr. Ann Lee PhD"},
    {"blank_fn_parts_with_white_space", card("3.0", "FN: \t\r\nN: Lee ;  Ann;;;\r\n"), "Ann Lee"},
    {"ideographic_space_fn_only_family", card("3.0", "FN:\xE3\x80\x80\r\nN:Lee;;;;\r\n"), "Lee"},
    {"blank_fn_gives_way_to_a_later_one", card("3.0", "FN: \r\nFN:Annie\r\nN:Lee;Ann;;;\r\n"),
     "Annie"},
    // Han, kana and Hangul: family name first, no space inside the name.
    {"chinese_n", card("3.0", "N:\xE6\xAF\x9B;\xE6\xB3\xBD\xE4\xB8\x9C;;;\r\n"),
     "\xE6\xAF\x9B\xE6\xB3\xBD\xE4\xB8\x9C"},
    {"japanese_n_han_and_kana",
     card("3.0", "N:\xE5\xB1\xB1\xE7\x94\xB0;\xE3\x81\x9F\xE3\x82\x8D\xE3\x81\x86;;;\r\n"),
     "\xE5\xB1\xB1\xE7\x94\xB0\xE3\x81\x9F\xE3\x82\x8D\xE3\x81\x86"},
    {"korean_n_with_prefix", card("3.0", "N:\xEA\xB9\x80;\xEB\xAF\xBC\xEC\x88\x98;;Dr.;\r\n"),
     "Dr. \xEA\xB9\x80\xEB\xAF\xBC\xEC\x88\x98"},
    // Without name parts: readings, then the other facts in the order a phone takes them.
    {"only_readings", card("3.0", "X-PHONETIC-FIRST-NAME:Taro\r\nX-PHONETIC-LAST-NAME:Yamada\r\n"),
     "Yamada Taro"},
    {"only_nickname", card("3.0", "NICKNAME:Bobby,Bob\r\nORG:ACME\r\nEMAIL:b@example.org\r\n"),
     "Bobby"},
    {"only_org", card("3.0", "ORG:ACME;Sales\r\nEMAIL:b@example.org\r\nTEL:1\r\n"), "ACME"},
    {"only_department", card("3.0", "ORG:;Sales\r\nTEL:1\r\n"), "Sales"},
    {"only_email_the_preferred_first",
     card("3.0", "EMAIL:b@example.org\r\nEMAIL;TYPE=INTERNET,PREF:a@example.org\r\nTEL:1\r\n"),
     "a@example.org"},
    {"only_tel", card("2.1", "TEL;CELL:+1 555 0100\r\n"), "+1 555 0100"},
    {"only_address", card("3.0", "ADR;TYPE=HOME:;;1 Road;Town;;;\r\n"), "1 Road"},
    {"only_note_its_first_line", card("3.0", "NOTE:Plumber\\nfrom Bob\r\n"), "Plumber"},
    {"only_a_date", card("3.0", "BDAY:1990-05-17\r\n"), "1990-05-17"},
    {"only_what_is_kept", card("3.0", "CATEGORIES:friends\r\n"), "friends"},
};

class VcardNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(VcardNames, NamesTheCardAndServesThatName) {
  const NameCase& c = GetParam();
  const ReadCard read = read_one(c.text);
  EXPECT_EQ(read.display_name, c.display_name);
  // The display name is held twice, on the card and in its name row, and both have to agree before
  // the card is served.
  const auto name_row = std::find_if(read.rows.begin(), read.rows.end(), [](const auto& row) {
    return row.mimetype == model::kMimeName;
  });
  if (c.display_name) {
    // ASSERT leaves the test here, because the next line dereferences name_row.
    ASSERT_NE(name_row, read.rows.end());
    EXPECT_EQ(name_row->fields.at("display_name"), model::FieldValue(*c.display_name));
    // The plain comparison works because these names are short and have no comma, semicolon or
    // backslash; such a name would be served escaped or folded.
    EXPECT_EQ(fn_line(serve(read)), "FN:" + *c.display_name);
    expect_fixed_point(read);
  } else {
    EXPECT_EQ(name_row, read.rows.end());
  }
}

INSTANTIATE_TEST_SUITE_P(VcardReader, VcardNames, ::testing::ValuesIn(kNames),
                         [](const auto& param) { return param.param.name; });

// =============================================================================================
// The spellings other programs use for what the catalogue has a place for

struct SpellingCase {
  std::string name;
  std::string text;
  std::vector<std::string> rows;
};

// `rows` is the full list in the form rows_of gives it. Where X-PHONETIC lines exist SORT-AS is
// left out entirely: "Li,An" beside X-PHONETIC-LAST-NAME:Lii gives the family reading Lii and no
// given one. The first X-DEPARTMENT fills the organisation that has no department yet, and the
// second opens a row of its own. A date such as 20010203 is stored as 2001-02-03.
const std::vector<SpellingCase> kSpellings = {
    {"samsung_address",
     card("2.1", "FN:Ann\r\nX-SAMSUNGADR;HOME:;;1 Road;Town;;12345;DE\r\n"),
     {"name display_name=\"Ann\"",
      "postal-address_v2 city=\"Town\" country=\"DE\" postcode=\"12345\" street=\"1 Road\" "
      "type=1"}},
    {"sort_as_readings",
     card("4.0", "FN:Ann Lee\r\nN;SORT-AS=\"Li,An,Em\":Lee;Ann;M.;;\r\n"),
     {"name display_name=\"Ann Lee\" family_name=\"Lee\" given_name=\"Ann\" middle_name=\"M.\" "
      "phonetic_family=\"Li\" phonetic_given=\"An\" phonetic_middle=\"Em\""}},
    {"sort_as_without_family_reading",
     card("4.0", "FN:Ann Lee\r\nN;SORT-AS=,An:Lee;Ann;;;\r\n"),
     {"name display_name=\"Ann Lee\" family_name=\"Lee\" given_name=\"Ann\" "
      "phonetic_given=\"An\""}},
    {"x_phonetic_lines_win_over_sort_as",
     card("4.0", "FN:Ann Lee\r\nN;SORT-AS=\"Li,An\":Lee;Ann;;;\r\nX-PHONETIC-LAST-NAME:Lii\r\n"),
     {"name display_name=\"Ann Lee\" family_name=\"Lee\" given_name=\"Ann\" "
      "phonetic_family=\"Lii\""}},
    {"x_department_joins_the_organisation",
     card("3.0", "FN:Ann\r\nORG:ACME\r\nTITLE:Boss\r\nX-DEPARTMENT:Sales\r\nX-DEPARTMENT:Ops\r\n"),
     {"name display_name=\"Ann\"",
      "organization company=\"ACME\" department=\"Sales\" title=\"Boss\"",
      "organization department=\"Ops\""}},
    {"kaddressbook_office",
     card("3.0", "FN:Ann\r\nORG:ACME\r\nX-KADDRESSBOOK-X-Office:Room 1\r\n"),
     {"name display_name=\"Ann\"", "organization company=\"ACME\" office_location=\"Room 1\""}},
    {"maiden_name",
     card("3.0", "FN:Ann\r\nX-MAIDENNAME:Smith\r\n"),
     {"name display_name=\"Ann\"", "nickname name=\"Smith\" type=3"}},
    {"android_custom_nickname",
     card("2.1",
          "FN:Ann\r\nX-ANDROID-CUSTOM:vnd.android.cursor.item/nickname;Annie;1;;;;;;;;;;;;;\r\n"),
     {"name display_name=\"Ann\"", "nickname name=\"Annie\" type=1"}},
    {"android_custom_nickname_with_a_label_is_left_alone",
     card("2.1",
          "FN:Ann\r\nX-ANDROID-CUSTOM:vnd.android.cursor.item/nickname;Annie;0;Gamer;;;\r\n"),
     {"name display_name=\"Ann\"",
      "vcard_property data2=\"X-ANDROID-CUSTOM\" "
      "data4=\"vnd.android.cursor.item/nickname;Annie;0;Gamer;;;\""}},
    {"android_custom_events",
     card("2.1",
          "FN:Ann\r\n"
          "X-ANDROID-CUSTOM:vnd.android.cursor.item/contact_event;20010203;1;;;;;;;;;;;;;\r\n"
          "X-ANDROID-CUSTOM:vnd.android.cursor.item/contact_event;2002-03-04;0;Met;;;;;;;;;;;;\r\n"
          "X-ANDROID-CUSTOM:vnd.android.cursor.item/contact_event;2003-04-05;2;;;;;;;;;;;;;\r\n"),
     {"name display_name=\"Ann\"", "contact_event start_date=\"2001-02-03\" type=1",
      "contact_event label=\"Met\" start_date=\"2002-03-04\" type=0",
      "contact_event start_date=\"2003-04-05\" type=2"}},
    {"kaddressbook_anniversary",
     card("3.0", "FN:Ann\r\nX-KADDRESSBOOK-X-Anniversary:2001-02-03\r\n"),
     {"name display_name=\"Ann\"", "contact_event start_date=\"2001-02-03\" type=1"}},
    {"blog_addresses",
     card("3.0",
          "FN:Ann\r\nX-EVOLUTION-BLOG-URL:http\\://blog.example\r\n"
          "X-KADDRESSBOOK-BlogFeed:https://blog.example/feed\r\n"),
     {"name display_name=\"Ann\"", "website type=2 url=\"http://blog.example\"",
      "website type=2 url=\"https://blog.example/feed\""}},
    {"instant_messaging_properties",
     card("3.0",
          "FN:Ann\r\nX-WV-ID:ann@wv.example\r\nX-GADUGADU;TYPE=HOME:123\r\n"
          "X-GROUPWISE;TYPE=WORK:ann.gw\r\nX-TWITTER:@ann\r\nX-MATRIX:@ann:m.example\r\n"
          "X-KADDRESSBOOK-X-IMAddress:ann@im.example\r\n"),
     {"name display_name=\"Ann\"",
      "im custom_protocol=\"Wireless Village\" data=\"ann@wv.example\" protocol=-1",
      "im custom_protocol=\"GaduGadu\" data=\"123\" protocol=-1",
      "im custom_protocol=\"GroupWise\" data=\"ann.gw\" protocol=-1",
      "im custom_protocol=\"Twitter\" data=\"@ann\" protocol=-1",
      "im custom_protocol=\"Matrix\" data=\"@ann:m.example\" protocol=-1",
      "im data=\"ann@im.example\" protocol=-1"}},
    {"evolution_phone_types",
     card("3.0",
          "FN:Ann\r\nTEL;TYPE=\"X-EVOLUTION-CALLBACK\":1\r\nTEL;TYPE=\"X-EVOLUTION-COMPANY\":2\r\n"
          "TEL;TYPE=\"X-EVOLUTION-RADIO\":3\r\nTEL;TYPE=\"X-EVOLUTION-TELEX\":4\r\n"
          "TEL;TYPE=\"X-EVOLUTION-TTYTDD\":5\r\nTEL;TYPE=\"X-EVOLUTION-ASSISTANT\":6\r\n"),
     {"name display_name=\"Ann\"", "phone_v2 number=\"1\" type=8", "phone_v2 number=\"2\" type=10",
      "phone_v2 number=\"3\" type=14", "phone_v2 number=\"4\" type=15",
      "phone_v2 number=\"5\" type=16", "phone_v2 number=\"6\" type=19"}},
};

class VcardSpellings : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(VcardSpellings, GiveTheirRowsAndReadBackAsServed) {
  const ReadCard read = read_one(GetParam().text);
  // The list is compared whole and in order, so a property that gave its row and was kept as well
  // would show up as an extra vcard_property row.
  EXPECT_EQ(rows_of(read), GetParam().rows);
  expect_fixed_point(read);
}

// The prefix can be the same as for the names above, since the fixture's name follows it in the
// full test name.
INSTANTIATE_TEST_SUITE_P(VcardReader, VcardSpellings, ::testing::ValuesIn(kSpellings),
                         [](const auto& param) { return param.param.name; });

}  // namespace
}  // namespace kinroll::vcard::names_test
