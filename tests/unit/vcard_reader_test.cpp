/*
 * Pins down which rows the reader makes of a vCard, from single properties through broken and
 * oversized cards to files written by other programs, and that rows survive the way through the
 * writer and back. Text goes in through only_card or read_cards, or as a stream through CardReader
 * for the sample files, and describe turns most results into lines that are compared whole and in
 * order. The round trip starts from rows instead: they are stored, served and read again, and
 * content_digest and read_back are checked on the same data.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "db/raw_contacts.hpp"
#include "model/data_fields.hpp"
#include "read_card_text.hpp"
#include "vcard/card_reader.hpp"
#include "vcard/vcard_serialize.hpp"

namespace kinroll::vcard {
namespace {

using model::FieldMap;

using testing::describe;
using testing::only_card;

// =============================================================================================
// Forms real programs write, each with the rows it must give

struct FormCase {
  // `expected` is what describe gives: the display name, the rows, then the counts of what was not
  // imported and the skipped lines. A card with nothing to name it by has neither a display_name
  // line nor a name row, as the cases with only an embedded photo show.
  std::string name;
  // Holds the exact bytes of the card, line breaks included. A hex escape in a C++ literal runs on
  // over every hex digit that follows, so a literal is split where the next letter is one: "\x9F"
  // "e 1" is one byte and then `e 1`, while unsplit the `e` would join the escape.
  std::string text;
  std::vector<std::string> expected;
};

const std::string kBegin21 = "BEGIN:VCARD\r\nVERSION:2.1\r\n";
const std::string kBegin30 = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
const std::string kBegin40 = "BEGIN:VCARD\r\nVERSION:4.0\r\n";
const std::string kEnd = "END:VCARD\r\n";

// The first bytes of a PNG file, and the same in Base64.
const std::string kPngBase64 = "iVBORw0KGgoAAAANSUhEUg==";

const std::vector<FormCase> kForms = {
    // ---- Lines, folding, byte order mark
    {"lf_line_ends",
     "BEGIN:VCARD\nVERSION:3.0\nFN:Ann Lee\nN:Lee;Ann;;;\nTEL;TYPE=CELL:+1 555 0100\nEND:VCARD\n",
     {"display_name Ann Lee",
      "name display_name=\"Ann Lee\" family_name=\"Lee\" given_name=\"Ann\"",
      "phone_v2 number=\"+1 555 0100\" type=2"}},
    {"folded_3_0_drops_one_space",
     kBegin30 + "FN:Ann\r\nNOTE:first part\r\n  and the second\r\n\tthird\r\n" + kEnd,
     {"display_name Ann", "name display_name=\"Ann\"",
      "note note=\"first part and the secondthird\""}},
    {"folded_2_1_keeps_the_white_space",
     kBegin21 + "FN:Ann\r\nNOTE:first part\r\n and the second\r\n" + kEnd,
     {"display_name Ann", "name display_name=\"Ann\"", "note note=\"first part and the second\""}},
    {"utf8_byte_order_mark",
     "\xEF\xBB\xBF" + kBegin30 + "FN:\xC3\x89mile\r\n" + kEnd,
     {"display_name \xC3\x89mile", "name display_name=\"\xC3\x89mile\""}},
    {"lower_case_names",
     "begin:vcard\r\nversion:3.0\r\nfn:Ann\r\nemail;type=work:ann@example.org\r\nend:vcard\r\n",
     {"display_name Ann", "name display_name=\"Ann\"",
      "email_v2 address=\"ann@example.org\" type=2"}},

    // ---- Values
    {"backslash_escapes",
     kBegin30 + "FN:Lee\\, Ann\r\nN:Lee;Ann;Mary\\;Jo;;\r\nNOTE:a\\nb\\Nc\\\\d\\,e\\;f\\:g\\x\r\n" +
         kEnd,
     {"display_name Lee, Ann",
      "name display_name=\"Lee, Ann\" family_name=\"Lee\" given_name=\"Ann\" "
      "middle_name=\"Mary;Jo\"",
      "note note=\"a\nb\nc\\d,e;f:g\\x\""}},
    {"quoted_printable_with_soft_line_breaks",
     kBegin21 +
         "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=B6rg;;;\r\n"
         "NOTE;ENCODING=QUOTED-PRINTABLE:line one=0D=0Aline =\r\ntwo=3D2\r\n" +
         kEnd,
     {"display_name J\xC3\xB6rg M\xC3\xBCller",
      "name display_name=\"J\xC3\xB6rg M\xC3\xBCller\" family_name=\"M\xC3\xBCller\" "
      "given_name=\"J\xC3\xB6rg\"",
      "note note=\"line one\nline two=2\""}},
    {"quoted_printable_bare_2_1_parameter",
     kBegin21 + "FN;QUOTED-PRINTABLE:Ann=20Lee\r\n" + kEnd,
     {"display_name Ann Lee", "name display_name=\"Ann Lee\""}},
    {"charset_windows_1252",
     kBegin21 + "FN;CHARSET=Windows-1252:Caf\xE9 \x80\r\n" + kEnd,
     {"display_name Caf\xC3\xA9 \xE2\x82\xAC", "name display_name=\"Caf\xC3\xA9 \xE2\x82\xAC\""}},
    {"charset_iso_8859_1_quoted_printable",
     kBegin21 + "ADR;HOME;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:;;Stra=DFe 1;K=F6ln;;;\r\n" +
         kEnd,
     {"display_name Stra\xC3\x9F"
      "e 1",
      "name display_name=\"Stra\xC3\x9F"
      "e 1\"",
      "postal-address_v2 city=\"K\xC3\xB6ln\" street=\"Stra\xC3\x9F"
      "e 1\" type=1"}},
    {"charset_shift_jis",
     kBegin21 + "FN;CHARSET=SHIFT_JIS:\x93\x8C\x8B\x9E\r\n" + kEnd,
     {"display_name \xE6\x9D\xB1\xE4\xBA\xAC", "name display_name=\"\xE6\x9D\xB1\xE4\xBA\xAC\""}},
    {"text_that_is_not_utf8_is_repaired",
     kBegin30 + "FN:Caf\xE9\r\n" + kEnd,
     {"display_name Caf\xEF\xBF\xBD", "name display_name=\"Caf\xEF\xBF\xBD\""}},

    // ---- Photos
    {"photo_encoding_b",
     kBegin30 + "PHOTO;ENCODING=b;TYPE=PNG:" + kPngBase64 + "\r\n" + kEnd,
     {"photo photo=<16 bytes>"}},
    {"photo_encoding_base64_folded",
     kBegin30 + "PHOTO;ENCODING=BASE64;TYPE=PNG:\r\n  iVBORw0KGgoA\r\n  AAANSUhEUg==\r\n" + kEnd,
     {"photo photo=<16 bytes>"}},
    {"photo_2_1_bare_base64_ended_by_an_empty_line",
     kBegin21 + "PHOTO;BASE64;PNG:iVBORw0KGgoA\r\nAAANSUhEUg==\r\n\r\nNOTE:after\r\n" + kEnd,
     {"display_name after", "name display_name=\"after\"", "note note=\"after\"",
      "photo photo=<16 bytes>"}},
    {"photo_data_uri",
     kBegin40 + "PHOTO:data:image/png;base64," + kPngBase64 + "\r\n" + kEnd,
     {"photo photo=<16 bytes>"}},
    {"photo_link_is_kept",
     kBegin30 + "PHOTO;VALUE=uri:https://example.org/a.png\r\n" + kEnd,
     {"display_name https://example.org/a.png", "name display_name=\"https://example.org/a.png\"",
      "vcard_property data2=\"PHOTO\" data3=\";VALUE=uri\" data4=\"https://example.org/a.png\""}},
    {"photo_base64_without_padding",
     kBegin30 + "PHOTO;ENCODING=b;TYPE=PNG:iVBORw0KGgoAAAANSUhEUg\r\n" + kEnd,
     {"photo photo=<16 bytes>"}},
    // Malformed Base64 is no photo, even where a lenient decoder would read one.
    {"photo_base64_padding_inside_is_not_imported",
     kBegin30 + "PHOTO;ENCODING=b;TYPE=PNG:iVBORw0K=GgoAAAANSUhEUg==\r\n" + kEnd,
     {"not imported 1 x PHOTO"}},
    {"photo_base64_with_bits_left_over_is_not_imported",
     kBegin30 + "PHOTO;ENCODING=b;TYPE=PNG:iVBORw0KGgoAAAANSUhEUh==\r\n" + kEnd,
     {"not imported 1 x PHOTO"}},
    {"photo_base64_ending_in_dashes_is_not_imported",
     kBegin30 + "PHOTO;ENCODING=b;TYPE=PNG:iVBORw0KGgoAAAANSUhEUgAA----\r\n" + kEnd,
     {"not imported 1 x PHOTO"}},
    {"photo_base64_with_a_stray_character_is_not_imported",
     kBegin30 + "PHOTO;ENCODING=b;TYPE=PNG:iVBORw0KGgo*AAANSUhEUg==\r\n" + kEnd,
     {"not imported 1 x PHOTO"}},

    // ---- TYPE in every spelling: all a work fax
    {"type_list",
     kBegin30 + "TEL;TYPE=WORK,FAX:1\r\n" + kEnd,
     {"display_name 1", "name display_name=\"1\"", "phone_v2 number=\"1\" type=4"}},
    {"type_repeated",
     kBegin30 + "TEL;type=work;type=fax:1\r\n" + kEnd,
     {"display_name 1", "name display_name=\"1\"", "phone_v2 number=\"1\" type=4"}},
    {"type_bare_2_1",
     kBegin21 + "TEL;WORK;FAX:1\r\n" + kEnd,
     {"display_name 1", "name display_name=\"1\"", "phone_v2 number=\"1\" type=4"}},
    {"type_quoted_list_4_0",
     kBegin40 + "TEL;VALUE=uri;TYPE=\"work,fax\";PREF=1:tel:+1-418-656-9254;ext=102\r\n" + kEnd,
     {"display_name +1-418-656-9254;ext=102", "name display_name=\"+1-418-656-9254;ext=102\"",
      "phone_v2 pref number=\"+1-418-656-9254;ext=102\" type=4"}},
    {"phone_types",
     kBegin30 +
         "TEL;TYPE=HOME:1\r\nTEL;TYPE=CELL,PREF:2\r\nTEL;TYPE=WORK,CELL:3\r\nTEL;TYPE=PAGER:4\r\n"
         "TEL;TYPE=VOICE:5\r\nTEL;TYPE=FAX:6\r\nTEL;TYPE=X-CUSTOM:7\r\n" +
         kEnd,
     {"display_name 2", "name display_name=\"2\"", "phone_v2 pref number=\"2\" type=2",
      "phone_v2 number=\"1\" type=1", "phone_v2 number=\"3\" type=17",
      "phone_v2 number=\"4\" type=6", "phone_v2 number=\"5\" type=7",
      "phone_v2 number=\"6\" type=13", "phone_v2 label=\"X-CUSTOM\" number=\"7\" type=0"}},
    {"email_address_and_website_types",
     kBegin30 +
         "EMAIL;TYPE=INTERNET,HOME:a@h\r\nEMAIL;TYPE=other:b@o\r\nEMAIL;TYPE=INTERNET,\"Club, "
         "chess\":c@c\r\nADR;TYPE=WORK,POSTAL:;;1 Road;Town;;;\r\nURL;TYPE=X-BLOG:https://b\r\n"
         "URL:https://o\r\n" +
         kEnd,
     {"display_name a@h", "name display_name=\"a@h\"", "email_v2 address=\"a@h\" type=1",
      "email_v2 address=\"b@o\" type=3", "email_v2 address=\"c@c\" label=\"Club, chess\" type=0",
      "postal-address_v2 city=\"Town\" street=\"1 Road\" type=2",
      "website type=2 url=\"https://b\"", "website type=7 url=\"https://o\""}},

    // ---- Groups: the X-ABLabel of a group labels its property
    {"group_custom_label",
     kBegin30 + "item1.TEL:555 2222\r\nitem1.X-ABLabel:GRAND_CENTRAL\r\n" + kEnd,
     {"display_name 555 2222", "name display_name=\"555 2222\"",
      "phone_v2 label=\"GRAND_CENTRAL\" number=\"555 2222\" type=0"}},
    {"group_apple_labels",
     kBegin30 +
         "item1.TEL:1\r\nitem1.X-ABLabel:_$!<AssistantPhone>!$_\r\n"
         "item2.URL;type=pref:http\\://www.example.org\r\nitem2.X-ABLabel:_$!<HomePage>!$_\r\n"
         "item3.X-ABDATE:1970-06-02\r\nitem3.X-ABLabel:_$!<Anniversary>!$_\r\n"
         "item4.X-ABRELATEDNAMES:Jo\r\nitem4.X-ABLabel:_$!<Spouse>!$_\r\n"
         "item5.X-ABLabel:alone\r\n" +
         kEnd,
     {"display_name 1", "name display_name=\"1\"", "phone_v2 number=\"1\" type=19",
      "website type=7 url=\"http://www.example.org\"",
      "contact_event start_date=\"1970-06-02\" type=1",
      "vcard_property data1=\"item4\" data2=\"X-ABRELATEDNAMES\" data4=\"Jo\"",
      "vcard_property data1=\"item4\" data2=\"X-ABLABEL\" data4=\"_$!<Spouse>!$_\"",
      "vcard_property data1=\"item5\" data2=\"X-ABLABEL\" data4=\"alone\""}},
    {"group_label_broken_by_line_breaks",
     kBegin30 +
         "item1.URL:http\\://a\r\nitem1.X-ABLabel:_$!\\n<HomePage>!$_\r\n"
         "item1.X-ABLabel:_$!<Blog>!$_\r\nitem2.TEL:2\r\nitem2.X-ABLabel:_$!<_$!<Mum>!$_>!$_\r\n" +
         kEnd,
     {"display_name 2", "name display_name=\"2\"", "phone_v2 label=\"Mum\" number=\"2\" type=0",
      "website type=7 url=\"http://a\""}},

    // ---- Names, nicknames, organisations
    {"name_without_fn_is_composed",
     kBegin21 + "N:Lee;Ann;;Dr.;\r\nX-PHONETIC-LAST-NAME:Lii\r\n" + kEnd,
     {"display_name Dr. Ann Lee",
      "name display_name=\"Dr. Ann Lee\" family_name=\"Lee\" given_name=\"Ann\" "
      "phonetic_family=\"Lii\" prefix=\"Dr.\""}},
    {"nickname_list_and_organisation",
     kBegin30 +
         "FN:Ann\r\nNICKNAME:Annie,An\r\nTITLE:Boss\r\nORG:ACME;Sales;East\r\nROLE:Sells\r\n"
         "ORG:Club\r\n" +
         kEnd,
     {"display_name Ann", "name display_name=\"Ann\"", "nickname name=\"Annie\"",
      "nickname name=\"An\"", "organization title=\"Boss\"",
      "organization company=\"ACME\" department=\"Sales, East\" job_description=\"Sells\"",
      "organization company=\"Club\""}},

    // ---- Addresses
    {"address_with_extended_part_and_label",
     kBegin21 +
         "ADR;WORK;PREF:PO 7;Suite 100;1 Road;Town;TX;12345;USA\r\n"
         "LABEL;WORK;PREF;ENCODING=QUOTED-PRINTABLE:1 Road=0D=0A=\r\nTown\r\n" +
         kEnd,
     {"display_name 1 Road", "name display_name=\"1 Road\"",
      "postal-address_v2 city=\"Town\" country=\"USA\" formatted_address=\"1 Road\nTown\" "
      "pobox=\"PO 7\" postcode=\"12345\" region=\"TX\" street=\"1 Road\nSuite 100\" type=2"}},

    // ---- Instant messaging
    {"instant_messaging_forms",
     kBegin30 +
         "IMPP;X-SERVICE-TYPE=Jabber:xmpp:ann@example.org\r\nIMPP:skype:ann.lee\r\n"
         "IMPP;X-SERVICE-TYPE=Matrix:x-apple:@ann:example.org\r\nX-AIM;TYPE=HOME:ann5\r\n"
         "X-ICQ:123456789\r\n" +
         kEnd,
     {"display_name ann@example.org", "name display_name=\"ann@example.org\"",
      "im data=\"ann@example.org\" protocol=7", "im data=\"ann.lee\" protocol=3",
      "im custom_protocol=\"Matrix\" data=\"@ann:example.org\" protocol=-1",
      "im data=\"ann5\" protocol=0", "im data=\"123456789\" protocol=6"}},

    // ---- Events
    {"event_forms",
     kBegin40 + "BDAY:--0203\r\nANNIVERSARY:20090808T1430-0500\r\nBDAY;VALUE=text:circa 1800\r\n" +
         kEnd,
     {"display_name --02-03", "name display_name=\"--02-03\"",
      "contact_event start_date=\"--02-03\" type=3",
      "contact_event start_date=\"2009-08-08\" type=1",
      "contact_event start_date=\"circa 1800\" type=3"}},
    {"event_forms_of_older_programs",
     kBegin30 +
         "BDAY;X-APPLE-OMIT-YEAR=1604:1604-05-17\r\nX-MS-ANNIVERSARY:20110113\r\n"
         "X-EVOLUTION-ANNIVERSARY:1980-03-22\r\n" +
         kEnd,
     {"display_name --05-17", "name display_name=\"--05-17\"",
      "contact_event start_date=\"--05-17\" type=3",
      "contact_event start_date=\"2011-01-13\" type=1",
      "contact_event start_date=\"1980-03-22\" type=1"}},

    // ---- What the catalogue cannot hold is kept, the UID first; what cannot be kept either is
    // counted; structural properties are neither
    {"kept_and_not_imported",
     kBegin30 +
         "PRODID:-//Example//EN\r\nX-SOCIALPROFILE;TYPE=GITHUB:https://github.com/max\r\n"
         "UID:abc-1\r\nREV:20230227T143855Z\r\nFN:Max\r\nUID:abc-2\r\n"
         "KEY;ENCODING=b:not Base64!\r\nX-FOO;CHARSET=X-NO-SUCH-SET:a\r\n"
         "home.CATEGORIES:friends\r\n" +
         kEnd,
     {"display_name Max", "name display_name=\"Max\"",
      "vcard_property data2=\"UID\" data4=\"abc-1\"",
      "vcard_property data2=\"X-SOCIALPROFILE\" data3=\";TYPE=GITHUB\" "
      "data4=\"https://github.com/max\"",
      "vcard_property data1=\"home\" data2=\"CATEGORIES\" data4=\"friends\"",
      "not imported 1 x KEY", "not imported 1 x UID",
      "skipped line 10: unknown character set X-NO-SUCH-SET"}},
    // The writer's own lines are never taken from a card: the normalised number is computed
    // afresh, and a stored code without its row says nothing.
    {"writer_lines_are_not_read_as_facts",
     kBegin30 +
         "TEL:1\r\nX-QUORVEL-NORMALIZED-NUMBER:+999\r\nX-QUORVEL-PHONE-V2-TYPE-CODE:2\r\n"
         "X-QUORVEL-PHONE-V2-TYPE-CODE:3\r\nX-QUORVEL-NICKNAME-TYPE:1\r\n"
         "X-QUORVEL-IM-PROTOCOL:5\r\n" +
         kEnd,
     {"display_name 1", "name display_name=\"1\"", "phone_v2 number=\"1\" type=2"}},
};

// Each element of kForms becomes a test of its own, so one form that fails does not hide the
// others.
class VcardForms : public ::testing::TestWithParam<FormCase> {};

// A preferred phone moves ahead of the others of its kind and also names the card: in phone_types
// the second TEL gives both the first row and the display name "2". A TYPE the catalogue has no
// code for becomes type 0 with the word as label. A group's X-ABLabel is used up by the property
// it labels; with a kept property, or alone in its group, it is kept as a row of its own.
TEST_P(VcardForms, GivesItsRows) {
  // describe prints a photo only by its size, so the photo cases check that decoding gave the
  // right number of bytes. The values of the bytes are compared through content_digest in the
  // round trip.
  EXPECT_EQ(describe(only_card(GetParam().text)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(VcardReader, VcardForms, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<FormCase>& param) {
                           // The case name becomes part of the test name, for which gtest accepts
                           // only letters, digits and underscores, and each name once per table.
                           return param.param.name;
                         });

TEST(VcardReader, KeepsTheUidAndTheLineOfEachCard) {
  const std::vector<CardResult> results = read_cards(
      "\r\n" + kBegin30 + "UID:urn:uuid:0f1e2d3c-0000-4000-8000-000000000001\r\nFN:A\r\n" + kEnd +
      kBegin40 + "FN:B\r\n" + kEnd);
  // ASSERT, because both elements are indexed below; with fewer results the test has to stop here.
  ASSERT_EQ(results.size(), 2u);
  const auto& first = std::get<ReadCard>(results[0]);
  const auto& second = std::get<ReadCard>(results[1]);
  EXPECT_EQ(first.line, 2u);
  // The UID stays as written, with its urn:uuid: prefix. A card without one gives nullopt and not
  // an empty string, so the two can be told apart.
  EXPECT_EQ(first.uid, "urn:uuid:0f1e2d3c-0000-4000-8000-000000000001");
  EXPECT_EQ(second.line, 7u);
  EXPECT_EQ(second.uid, std::nullopt);
}

// =============================================================================================
// Broken cards among good ones: every card comes through with what could be read of it (a card
// whose END is missing is read up to the next card or the end of the input), stray text is
// reported with the line where it begins

TEST(VcardReader, ReportsBrokenCardsAndReadsTheOthers) {
  const std::string text = kBegin30 + "FN:One\r\n" + kEnd +  // lines 1-4
                           kBegin30 + "FN:Two\r\nthis line is no property\r\n" + kEnd +  // 5-9
                           kBegin30 + "FN:Three\r\n" +                                   // 10-12
                           kBegin30 + "FN:Four\r\n" + kEnd +                             // 13-16
                           "stray text\r\nmore stray text\r\n" +                         // 17-18
                           kBegin30 + "FN:Five\r\n" + kEnd +                             // 19-22
                           kBegin30 + "FN:Six\r\n";                                      // 23-25
  // For a CardResult describe gives one string: a heading with the line, then the details of a
  // card on indented lines, or the reason for an unreadable stretch. Cards and errors share one
  // list, so the comparison also checks that reports come in the order of the input.
  std::vector<std::string> got;
  for (const CardResult& result : read_cards(text)) got.push_back(describe(result));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "card at line 1\n  display_name One\n  name display_name=\"One\"",
                     "card at line 5\n  display_name Two\n  name display_name=\"Two\"\n"
                     "  skipped line 8: not a property (NAME:value)",
                     "card at line 10\n  display_name Three\n  name display_name=\"Three\"",
                     "card at line 13\n  display_name Four\n  name display_name=\"Four\"",
                     "unreadable at line 17: text outside a card (a card begins with BEGIN:VCARD)",
                     "card at line 19\n  display_name Five\n  name display_name=\"Five\"",
                     "card at line 23\n  display_name Six\n  name display_name=\"Six\"",
                 }));
}

TEST(VcardReader, ReportsACardOverTheSizeLimitAndGoesOn) {
  std::string text = kBegin30 + "FN:Big\r\nNOTE:";
  text.append(kMaxCardBytes, 'x');
  text += "\r\n" + kEnd + kBegin30 + "FN:Small\r\n" + kEnd;
  std::vector<std::string> got;
  for (const CardResult& result : read_cards(text)) got.push_back(describe(result));
  // The size in the message is spelled out here, so a change of kMaxCardBytes has to be carried
  // over to this text. Nothing of the big card comes through, not even the FN that stood before
  // the long value.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "unreadable at line 1: card larger than 16 MiB",
                     "card at line 6\n  display_name Small\n  name display_name=\"Small\""}));
}

TEST(VcardReader, ReportsAUtf16File) {
  // The length is given because the text has zero bytes: built from the pointer alone the string
  // would end at the first of them, after three bytes. The six bytes are the little-endian byte
  // order mark FF FE and the letters B and E at two bytes each. The literal is split after \xFE
  // because B is a hex digit and would join the escape.
  const std::vector<CardResult> utf16 =
      read_cards(std::string("\xFF\xFE"
                             "B\0E\0",
                             6));
  // The whole input gives one report; the reader does not go on to look for cards in it.
  ASSERT_EQ(utf16.size(), 1u);
  EXPECT_EQ(describe(utf16[0]),
            "unreadable at line 1: the file is UTF-16 text; convert it to UTF-8 first (for "
            "example with iconv -f UTF-16 -t UTF-8)");
}

// =============================================================================================
// Round trip: rows -> writer -> reader -> the same rows

struct RoundTripCase {
  // The display name stands both here, from where it goes into the contact, and in the name row
  // among `rows`. The reader fills both from the one FN line, so a case has to give the same text
  // in both places.
  std::string name;
  std::optional<std::string> display_name;
  std::vector<ImportedRow> rows;  // in the writer's order
};

// Builds a row as the reader gives it. `pref` marks the preferred row of its kind, which describe
// prints as `pref`; most rows leave it out. Numbers in `fields` are plain int literals, as for
// type and protocol.
ImportedRow row(std::string_view mimetype, FieldMap fields, bool pref = false) {
  return ImportedRow{std::string(mimetype), std::move(fields), pref};
}

// A photo of `size` bytes that are not all alike.
model::Bytes patterned_photo(std::size_t size) {
  model::Bytes photo(size);
  // Gives 0, 7, 14 and so on up to 245, then 1 at i = 36, since 252 % 251 = 1. The result stays
  // between 0 and 250 and fits a byte. As 251 is prime the pattern repeats only after 251 bytes,
  // so a piece that is lost or shifted by any distance that is not a multiple of 251 changes the
  // bytes.
  for (std::size_t i = 0; i < size; ++i) photo[i] = static_cast<std::uint8_t>(i * 7 % 251);
  return photo;
}

// Many values are chosen to be mistaken for something else on the way: the label "Cell" has to
// come back as type 0 with that label and not as a mobile number, type 99 as 99, and protocol -1
// without a custom name still without one. Labels and notes hold commas, semicolons, colons and
// backslashes to go through the escaping. The large photo has 3 * 1048576 + 1 = 3145729 bytes; the
// one byte left over needs padding, which makes 4194308 Base64 characters, well under the size
// limit of a card.
const std::vector<RoundTripCase> kRoundTrips = {
    {"typical_contact",
     "Ann Lee",
     {row(model::kMimeName,
          {{"display_name", "Ann Lee"}, {"given_name", "Ann"}, {"family_name", "Lee"}}),
      row(model::kMimeEmail, {{"address", "ann@example.org"}, {"type", 1}}),
      row(model::kMimePhone, {{"number", "+49 30 1234567"}, {"type", 2}}, true),
      row(model::kMimePhone, {{"number", "+49 30 7654321"}, {"type", 3}}),
      row(model::kMimePostal, {{"formatted_address", "Main St 1\n10115 Berlin"},
                               {"type", 1},
                               {"street", "Main St 1"},
                               {"city", "Berlin"},
                               {"postcode", "10115"},
                               {"country", "Germany"}}),
      row(model::kMimeNote, {{"note", "Likes tea; not coffee, \\ never.\nSecond line"}})}},
    {"every_field_the_writer_writes",
     "Dr. Ann M. Lee",
     {row(model::kMimeName, {{"display_name", "Dr. Ann M. Lee"},
                             {"given_name", "Ann"},
                             {"family_name", "Lee"},
                             {"prefix", "Dr."},
                             {"middle_name", "M."},
                             {"suffix", "PhD"},
                             {"phonetic_given", "An"},
                             {"phonetic_middle", "Em"},
                             {"phonetic_family", "Lii"}}),
      row(model::kMimeNickname, {{"name", "Annie"}, {"type", 1}}),
      row(model::kMimeNickname, {{"name", "Lee, A."}}),
      row(model::kMimeOrganization, {{"company", "ACME; Inc."},
                                     {"department", "Sales"},
                                     {"title", "Boss"},
                                     {"job_description", "Sells"},
                                     {"office_location", "Room 1"}}),
      row(model::kMimeOrganization, {{"company", "Chess club"}}),
      row(model::kMimeEmail, {{"address", "a@w"}, {"type", 2}}, true),
      row(model::kMimeEmail, {{"address", "a@m"}, {"type", 4}}),
      row(model::kMimeEmail, {{"address", "a@c"}, {"type", 0}, {"label", "Club: chess"}}),
      row(model::kMimeEmail, {{"address", "a@o"}, {"type", 3}}),
      row(model::kMimePhone, {{"number", "1"}, {"type", 12}}, true),
      row(model::kMimePhone, {{"number", "2"}, {"type", 0}, {"label", "Mum, day"}}),
      row(model::kMimePhone, {{"number", "3"}, {"type", 0}, {"label", "Cell"}}),
      row(model::kMimePhone, {{"number", "4"}, {"type", 15}}),
      row(model::kMimePhone, {{"number", "5"}, {"type", 99}}),
      row(model::kMimePhone, {{"number", "6"}, {"type", 20}}),
      row(model::kMimePostal, {{"type", 2}, {"pobox", "PO 7"}, {"region", "TX"}}),
      row(model::kMimePostal, {{"type", 0}, {"label", "Cabin"}, {"city", "Lakeside"}}),
      row(model::kMimeIm, {{"data", "ann@jabber.example"}, {"protocol", 7}}),
      row(model::kMimeIm, {{"data", "ann:1"}, {"protocol", -1}, {"custom_protocol", "Matrix"}}),
      row(model::kMimeIm, {{"data", "ann2"}, {"protocol", -1}}),
      row(model::kMimeWebsite, {{"url", "https://a.example/blog"}, {"type", 2}}),
      row(model::kMimeWebsite, {{"url", "https://a.example"}, {"type", 7}}),
      row(model::kMimeWebsite, {{"url", "ftp://a.example"}, {"type", 0}, {"label", "Files"}}),
      row(model::kMimeEvent, {{"start_date", "1990-05-17"}, {"type", 3}}),
      row(model::kMimeEvent, {{"start_date", "--05-17"}, {"type", 1}}),
      row(model::kMimeEvent, {{"start_date", "2001-01-01"}, {"type", 2}}),
      row(model::kMimeEvent, {{"start_date", "2002-02-02"}, {"type", 0}}),
      row(model::kMimeEvent, {{"start_date", "2003-03-03"}, {"type", 0}, {"label", "Met; at"}}),
      row(model::kMimeNote, {{"note", "one"}}),
      row(model::kMimeNote, {{"note", "two"}}),
      row(model::kMimePhoto,
          {{"photo", model::Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0}}})}},
    // Its Base64 is decoded in more than one piece; the digest compares every byte.
    {"photo_of_more_than_3_mib",
     "Ann",
     {row(model::kMimeName, {{"display_name", "Ann"}}),
      row(model::kMimePhoto, {{"photo", patterned_photo((std::size_t{3} << 20) + 1)}})}},
    {"name_from_given_and_family_only",
     "Ann Lee",
     {row(model::kMimeName,
          {{"display_name", "Ann Lee"}, {"given_name", "Ann"}, {"family_name", "Lee"}})}},
    {"long_utf8_values_are_folded",
     "\xC3\x89milie",
     {row(model::kMimeName, {{"display_name", "\xC3\x89milie"}}),
      row(model::kMimeNote, {{"note", std::string(40, 'a') +
                                          [] {
                                            // Sixty euro signs of three bytes each make 180 bytes
                                            // after the 40 letters, enough for several folds. With
                                            // characters of more than one byte, a fold placed by
                                            // counting bytes alone can fall inside a character,
                                            // and the note would not come back as it was.
                                            std::string s;
                                            for (int i = 0; i < 60; ++i) s += "\xE2\x82\xAC";
                                            return s;
                                          }()}})}},
};

class VcardRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Runs the rows through the steps of an import and of a download: stored_rows, serialize_vcard and
// the reader. `expected` is never served itself; it is the card the stored rows were made from,
// and the results are compared with it.
TEST_P(VcardRoundTrip, WriterThenReaderGivesTheSameRows) {
  const RoundTripCase& c = GetParam();
  ReadCard expected;
  expected.display_name = c.display_name;
  expected.rows = c.rows;
  // The writer and read_back below get the same stored rows, so when only one of the two
  // comparisons fails, the fault lies on that one's side and not in the storing.
  const std::vector<model::DataRow> stored = stored_rows(expected, 7);
  db::RawContact raw;
  raw.display_name = c.display_name;
  // 2024-01-31 23:59:59 UTC in milliseconds. It reaches the text as REV, which the reader treats
  // as structure, so no row comes of it.
  raw.updated_at = 1706745599000;
  const std::string text = serialize_vcard("0f1e2d3c-0000-4000-8000-000000000001", raw, stored);

  // The served text has to hold a single card; a value that broke out of its line and looked like
  // the end of the card would already show here.
  const ReadCard got = only_card(text);
  // The writer's UID reads as the card's own.
  std::vector<std::string> with_uid = describe(expected);
  // The UID is a kept property, and kept rows follow the catalogue's, so it goes at the end. That
  // works because no case here has kept rows of its own: the reader puts the UID before other kept
  // rows, and a case with some would need it inserted there.
  with_uid.push_back(
      "vcard_property data2=\"UID\" data4=\"urn:uuid:0f1e2d3c-0000-4000-8000-000000000001\"");
  // The served text is printed on failure, since the rows alone do not show whether the writer or
  // the reader went wrong.
  EXPECT_EQ(describe(got), with_uid) << text;
  EXPECT_EQ(got.uid, "urn:uuid:0f1e2d3c-0000-4000-8000-000000000001");
  // The digest takes in the bytes of a photo, which describe shows only by size. `got` has a UID
  // row and `expected` has none, so equal digests also mean that the UID does not count as
  // content.
  EXPECT_EQ(content_digest(got), content_digest(expected));
  // read_back makes a card from the contact and its stored rows. It gives no UID row here, unlike
  // the served text, so the plain description of `expected` is the right one to compare with.
  EXPECT_EQ(describe(read_back(raw, stored)), describe(expected));
}

INSTANTIATE_TEST_SUITE_P(VcardReader, VcardRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTripCase>& param) {
                           return param.param.name;
                         });

// =============================================================================================
// The content digest matches cards without UID across imports: the same content in another
// spelling gives the same digest, any change of content another one, and its value never
// changes between versions (or every card imported before would count as new).

TEST(VcardReader, ContentDigestFollowsTheContentOnly) {
  const ReadCard card = only_card(kBegin30 + "FN:Ann\r\nTEL;TYPE=CELL:1\r\n" + kEnd);
  // The second text differs in letter case, line breaks, version and the spelling of TYPE, and has
  // an X-FOO line that the first lacks. The digests still agree, so a property that is only kept
  // does not count as content.
  EXPECT_EQ(content_digest(card),
            content_digest(only_card("begin:vcard\nversion:2.1\nX-FOO:1\nfn:Ann\ntel;cell:1\n"
                                     "end:vcard\n")));
  // The same number with another type is other content: CELL is stored as type 2 and HOME as type
  // 1.
  EXPECT_NE(content_digest(card),
            content_digest(only_card(kBegin30 + "FN:Ann\r\nTEL;TYPE=HOME:1\r\n" + kEnd)));
  // The preferred mark counts too, although number and type are the same in both cards.
  EXPECT_NE(content_digest(card),
            content_digest(only_card(kBegin30 + "FN:Ann\r\nTEL;TYPE=CELL,PREF:1\r\n" + kEnd)));
  // A pinned result for one small card. It fails on a change that the comparisons above cannot
  // notice, such as another order of the fields or another way of writing numbers, because such a
  // change would move both sides of them alike.
  EXPECT_EQ(content_digest(card),
            "903f8211c488ec6c6f8b91d7bf1546a8d11419a07ae0ffe605c4505019e7fe34");
}

// =============================================================================================
// Cards as phones, mail services and desktop programs wrote them: the names, numbers, addresses
// and e-mail addresses of every card of every file. The files live beside the project.

struct SampleCase {
  // The name of a file in the shared folder, with its extension. The test name is made from the
  // part before the first dot.
  std::string file;
  std::vector<std::string> expected;  // per card: its line, then its rows of those kinds
};

// Reads with CardReader, one card per call of next(), where the other tests hand the whole text to
// read_cards. The result keeps the order of the file, each card headed by its line, so a card that
// is split, joined or lost shows at the place where it happens.
std::vector<std::string> sample_facts(std::istream& in) {
  // These are beginnings of the lines describe gives. The space at the end makes each match a
  // whole word, so a row kind that merely begins with the same letters is not taken along.
  static constexpr std::string_view kKinds[] = {"name ", "email_v2 ", "phone_v2 ",
                                                "postal-address_v2 "};
  std::vector<std::string> out;
  CardReader reader(in);
  // next() gives an empty result at the end of the stream, which ends the loop. `bad` and `card`
  // point into `result` and hold only until the next turn.
  while (auto result = reader.next()) {
    if (const auto* bad = std::get_if<UnreadableCard>(&*result)) {
      // An unreadable card goes into the list instead of being passed over. The samples expect
      // none, so one that appears fails the comparison and shows its reason.
      out.push_back("unreadable at line " + std::to_string(bad->line) + ": " + bad->reason);
      continue;
    }
    const auto& card = std::get<ReadCard>(*result);
    out.push_back("card at line " + std::to_string(card.line));
    // The outer loop runs over the lines, so they stay in the order describe gives them, not in
    // the order of kKinds. No kind begins like another, hence a line is added at most once.
    for (const std::string& line : describe(card)) {
      for (std::string_view kind : kKinds) {
        if (line.starts_with(kind)) out.push_back(line);
      }
    }
  }
  return out;
}

// Only the four kinds of sample_facts are listed; notes, photos, organisations and other rows of
// these files are not checked here. Where FN and N disagree the display name follows FN and the
// name parts follow N, as in the Hebrew sample, whose parts are in Latin letters. Blanks before a
// closing quote belong to the value, since names are not trimmed when FN has text. A file with
// several cards, such as the Android one, also checks where each of them begins.
const std::vector<SampleCase> kSamples = {
    {"aosp_japanese-sjis-qp.vcf",
     {"card at line 1",
      "name display_name=\"安藤 ロイド 1\" family_name=\"安藤\" given_name=\"ロイド1\"",
      "postal-address_v2 postcode=\"150-8512\" "
      "street=\"東京都渋谷区桜丘町26-1セルリアンタワー6階\" type=1"}},
    {"audriga_nextcloud.vcf",
     {"card at line 1",
      "name display_name=\"Baumus Maximilian\" family_name=\"Baumus\" given_name=\"Maximilian\"",
      "email_v2 address=\"baum@max.ilius\" type=3"}},
    {"ezvcard_android-2.1.vcf",
     {"card at line 1",
      "name display_name=\"john.doe@company.com\"",
      "email_v2 pref address=\"john.doe@company.com\" type=3",
      "card at line 6",
      "name display_name=\"jane.doe@company.com\"",
      "email_v2 pref address=\"jane.doe@company.com\" type=3",
      "card at line 11",
      "name display_name=\"Ñ Ñ Ñ Ñ Ñ \" family_name=\"Ñ Ñ Ñ Ñ \"",
      "phone_v2 pref number=\"123456789\" type=2",
      "card at line 18",
      "name display_name=\"Ñ Ñ Ñ Ñ Ñ Ñ Ñ Ñ Ñ Ñ Ñ\" family_name=\"Ñ Ñ Ñ Ñ Ñ Ñ Ñ Ñ Ñ Ñ Ñ\"",
      "phone_v2 pref number=\"123456\" type=2",
      "phone_v2 number=\"234567\" type=1",
      "phone_v2 number=\"3456789\" type=2",
      "phone_v2 number=\"45678901\" type=1",
      "card at line 36",
      "name display_name=\"Ñ Ñ Ñ Ñ \" family_name=\"Ñ Ñ \" given_name=\"Ñ Ñ Ñ \"",
      "email_v2 pref address=\"bob@company.com\" type=2",
      "email_v2 pref address=\"ÑÑÑÑÑÑÑÑÑÑÑÑÑÑ\" type=3",
      "phone_v2 pref number=\"123456\" type=2",
      "phone_v2 number=\"123456\" type=3",
      "phone_v2 number=\"123456\" type=4",
      "card at line 71",
      "name display_name=\"ÑÑÑÑ\" family_name=\"ÑÑÑÑ\"",
      "email_v2 pref address=\"henry@company.com\" type=3",
      "phone_v2 pref number=\"55556666\" type=2"}},
    {"ezvcard_evolution.vcf",
     {"card at line 1",
      "name display_name=\"Mr. John Richter, James Doe Sr.\" family_name=\"Doe\" "
      "given_name=\"John\" middle_name=\"Richter, James\" prefix=\"Mr.\" suffix=\"Sr.\"",
      "email_v2 address=\"john.doe@ibm.com\" type=2", "phone_v2 number=\"905-666-1234\" type=2",
      "phone_v2 number=\"905-555-1234\" type=3",
      "postal-address_v2 city=\"Albaney\" country=\"United States of America\" pobox=\"ASB-123\" "
      "postcode=\"12345\" region=\"New York\" street=\"15 Crescent moon drive\" type=1"}},
    {"ezvcard_gmail-single.vcf",
     {"card at line 1",
      "name display_name=\"Greg Dartmouth\" family_name=\"Dartmouth\" given_name=\"Greg\" "
      "phonetic_family=\"Dart-mowth\" phonetic_given=\"Grregg\"",
      "email_v2 address=\"gdartmouth@hotmail.com\" type=3",
      "phone_v2 number=\"555 555 1111\" type=2",
      "phone_v2 label=\"GRAND_CENTRAL\" number=\"555 555 2222\" type=0",
      "postal-address_v2 street=\"123 Home St\nHome City, HM 12345\" type=1",
      "postal-address_v2 city=\"Custom City\" country=\"USA\" label=\"CustomAdrType\" "
      "postcode=\"98765\" region=\"TX\" street=\"321 Custom St\" type=0"}},
    {"ezvcard_iphone-ios5.vcf",
     {"card at line 1",
      "name display_name=\"Mr. John Richter James Doe Sr.\" family_name=\"Doe\" "
      "given_name=\"John\" middle_name=\"Richter,James\" prefix=\"Mr.\" suffix=\"Sr.\"",
      "email_v2 pref address=\"john.doe@ibm.com\" type=3",
      "phone_v2 pref number=\"905-555-1234\" type=2", "phone_v2 number=\"905-666-1234\" type=1",
      "phone_v2 number=\"905-777-1234\" type=3", "phone_v2 number=\"905-888-1234\" type=5",
      "phone_v2 number=\"905-999-1234\" type=4", "phone_v2 number=\"905-111-1234\" type=6",
      "phone_v2 number=\"905-222-1234\" type=19",
      "postal-address_v2 city=\"New York\" country=\"United States of America\" "
      "postcode=\"12345\" region=\"New York\" street=\"Silicon Alley 5,\" type=1",
      "postal-address_v2 city=\"New York\" country=\"USA\" postcode=\"12345\" "
      "street=\"Street4\nBuilding 6\nFloor 8\" type=2"}},
    {"ezvcard_mac-address-book.vcf",
     {"card at line 1",
      "name display_name=\"Mr. John Richter,James Doe Sr.\" family_name=\"Doe\" "
      "given_name=\"John\" middle_name=\"Richter,James\" phonetic_family=\"Dow\" "
      "phonetic_given=\"Jon\" prefix=\"Mr.\" suffix=\"Sr.\"",
      "email_v2 pref address=\"john.doe@ibm.com\" type=2",
      "phone_v2 pref number=\"905-777-1234\" type=3", "phone_v2 number=\"905-666-1234\" type=1",
      "phone_v2 number=\"905-555-1234\" type=2", "phone_v2 number=\"905-888-1234\" type=5",
      "phone_v2 number=\"905-999-1234\" type=4", "phone_v2 number=\"905-111-1234\" type=6",
      "phone_v2 number=\"905-222-1234\" type=19",
      "postal-address_v2 city=\"New York\" country=\"United States of America\" "
      "postcode=\"12345\" region=\"New York\" street=\"Silicon Alley 5,\" type=1",
      "postal-address_v2 city=\"New York\" country=\"USA\" postcode=\"12345\" "
      "street=\"Street4\nBuilding 6\nFloor 8\" type=2"}},
    {"ezvcard_ms-outlook.vcf",
     {"card at line 1",
      "name display_name=\"Mr. John Richter James Doe Sr.\" family_name=\"Doe\" "
      "given_name=\"John\" middle_name=\"Richter,James\" prefix=\"Mr.\" suffix=\"Sr.\"",
      "email_v2 pref address=\"john.doe@ibm.cm\" type=3",
      "phone_v2 number=\"(905) 555-1234\" type=3", "phone_v2 number=\"(905) 666-1234\" type=1",
      "postal-address_v2 city=\"Albaney\" country=\"United States of America\" "
      "formatted_address=\"Cresent moon drive\nAlbaney, New York  12345\" postcode=\"12345\" "
      "region=\"New York\" street=\"Cresent moon drive\" type=2",
      "postal-address_v2 city=\"New York\" country=\"United States of America\" "
      "formatted_address=\"Silicon Alley 5,\nNew York, New York  12345\" postcode=\"12345\" "
      "region=\"New York\" street=\"Silicon Alley 5,\" type=1"}},
    {"ezvcard_rfc6350-example.vcf",
     {"card at line 1",
      "name display_name=\"Simon Perreault\" family_name=\"Perreault\" given_name=\"Simon\" "
      "suffix=\"ing. jr,M.Sc.\"",
      "email_v2 address=\"simon.perreault@viagenie.ca\" type=2",
      "phone_v2 pref number=\"+1-418-656-9254;ext=102\" type=3",
      "phone_v2 number=\"+1-418-262-6501\" type=17",
      "postal-address_v2 city=\"Quebec\" country=\"Canada\" postcode=\"G1V 2M2\" region=\"QC\" "
      "street=\"2875 Laurier\nSuite D2-630\" type=2"}},
    {"ezvcard_thunderbird-mfab.vcf",
     {"card at line 1", "name display_name=\"John Doe\" family_name=\"Doe\" given_name=\"John\"",
      "email_v2 pref address=\"doe.john@hotmail.com\" type=3",
      "email_v2 address=\"additional-email@company.com\" type=3",
      "email_v2 address=\"additional-email1@company.com\" type=3",
      "email_v2 address=\"additional-email2@company.com\" type=3",
      "email_v2 address=\"additional-email3@company.com\" type=3",
      "phone_v2 number=\"555-555-1111\" type=3", "phone_v2 number=\"555-555-2222\" type=1",
      "phone_v2 number=\"555-555-5555\" type=2", "phone_v2 number=\"555-555-3333\" type=13",
      "phone_v2 number=\"555-555-4444\" type=6",
      "postal-address_v2 city=\"New York\" country=\"USA\" postcode=\"98765\" region=\"NY\" "
      "street=\"Suite 100\n222 Broadway\" type=2",
      "postal-address_v2 city=\"Austin\" country=\"USA\" postcode=\"12345\" region=\"TX\" "
      "street=\"Apt 10\n123 Main St\" type=1"}},
    {"fk_hebrew-bom.vcf",
     {"card at line 1",
      "name display_name=\"אפרים קישון\" family_name=\"Kishon\" given_name=\"Ephraim\""}},
    {"thunderbird_v4-data-uri-photo.vcf",
     {"card at line 1", "name display_name=\"URI JPEG, version 4.0\""}},
};

// One test per sample file, so a reader change shows at once which program's cards it affects.
class VcardSamples : public ::testing::TestWithParam<SampleCase> {};

TEST_P(VcardSamples, ReadsNamesNumbersAddressesAndEmails) {
  // Beside the main checkout, or beside the folder of worktrees.
  std::filesystem::path path;
  // KINROLL_SOURCE_DIR is a string literal that the compiler joins with the path after it. The
  // first folder that exists is used; the second is tried only while `path` is still empty.
  for (const char* folder :
       {KINROLL_SOURCE_DIR "/../shared/vcards", KINROLL_SOURCE_DIR "/../../shared/vcards"}) {
    if (path.empty() && std::filesystem::exists(folder)) path = folder;
  }
  // Without either folder the test is skipped and returns here. Once a folder exists, a listed
  // file that cannot be opened is a failure, so a renamed sample does not pass unnoticed.
  if (path.empty()) GTEST_SKIP() << "the shared vCard samples are absent";
  // Opened in binary, so the reader gets line breaks and bytes of other character sets just as
  // they are in the file. Text mode would change the line breaks on some platforms.
  std::ifstream in(path / GetParam().file, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << path / GetParam().file;
  const std::vector<std::string> got = sample_facts(in);
  std::string all;
  // The full list goes into the failure message one row per line, because gtest cuts long vectors
  // short when it prints them.
  for (const std::string& line : got) all += line + "\n";
  EXPECT_EQ(got, GetParam().expected) << all;
}

INSTANTIATE_TEST_SUITE_P(VcardReader, VcardSamples, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<SampleCase>& param) {
                           std::string name;
                           // Takes the file name up to its first dot and turns everything but
                           // letters and digits into underscores: aosp_japanese-sjis-qp.vcf gives
                           // aosp_japanese_sjis_qp, and ezvcard_android-2.1.vcf gives
                           // ezvcard_android_2. Two samples that differ only after the first dot,
                           // or only in such characters, would get the same name, which gtest does
                           // not accept.
                           for (char c : param.param.file.substr(0, param.param.file.find('.'))) {
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char can have for bytes above 127.
                             name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
                           }
                           return name;
                         });

}  // namespace
}  // namespace kinroll::vcard
