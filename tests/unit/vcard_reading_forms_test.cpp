// Files as real programs leave them, with one odd line each: every card comes through with what
// could be read of it, and each line that could not be read is named.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "read_card_text.hpp"
#include "vcard/card_reader.hpp"

namespace kinroll::vcard {
namespace {

struct ReadingCase {
  std::string name;
  std::string text;
  std::vector<std::string> expected;  // every result, as testing::describe gives it
};

const std::vector<ReadingCase> kReadingForms = {
    // Windows Mobile: a street over two lines, the first ending in a backslash. A value that
    // only ends in one (a folder) is not joined with the property after it.
    {"backslash_continued_address",
     "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Lee;Ann\r\n"
     "ADR;WORK:;;One Microsoft Way\\\r\nBuilding 5;Redmond;WA;98052;USA\r\n"
     "NOTE:C:\\Temp\\\r\nTEL;WORK:1\r\nEND:VCARD\r\n",
     {"card at line 1\n"
      "  display_name Ann Lee\n"
      "  name display_name=\"Ann Lee\" family_name=\"Lee\" given_name=\"Ann\"\n"
      "  phone_v2 number=\"1\" type=3\n"
      "  postal-address_v2 city=\"Redmond\" country=\"USA\" postcode=\"98052\" region=\"WA\" "
      "street=\"One Microsoft Way\nBuilding 5\" type=2\n"
      "  note note=\"C:\\Temp\\\""}},
    // An old phone; the file's lines end in LF, so a lone CR still ends a line.
    {"end_with_a_dot_and_no_line_end",
     "BEGIN:VCARD\nVERSION:2.1\nFN:Ann\rNOTE:x\nEND:VCARD.",
     {"card at line 1\n  display_name Ann\n  name display_name=\"Ann\"\n  note note=\"x\""}},
    {"end_followed_by_text",
     "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nEND:VCARD  junk\r\nTEL:2\r\n"
     "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob\r\nEnd:vCard;\r\n",
     {"card at line 1\n  display_name Ann\n  name display_name=\"Ann\"",
      "unreadable at line 5: text outside a card (a card begins with BEGIN:VCARD)",
      "card at line 6\n  display_name Bob\n  name display_name=\"Bob\""}},
    // Lines ending in a lone CR (an old Mac) still end there.
    {"cut_off_by_the_end_of_the_file",
     "BEGIN:VCARD\rVERSION:3.0\rFN:Ann\rTEL:1\r",
     {"card at line 1\n  display_name Ann\n  name display_name=\"Ann\"\n"
      "  phone_v2 number=\"1\" type=7"}},
    // A desktop mail program; the CR CR LF of others still ends one line.
    {"bare_cr_inside_a_note_of_a_crlf_file",
     "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\r\nNOTE:one\rtwo\r\r\rthree\r\nEND:VCARD\r\n",
     {"card at line 1\n  display_name Ann\n  name display_name=\"Ann\"\n"
      "  note note=\"one\ntwo\n\n\nthree\""}},
    {"line_without_colon_is_skipped",
     "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nthis line has no colon\r\nTEL:1\r\nEND:VCARD\r\n",
     {"card at line 1\n  display_name Ann\n  name display_name=\"Ann\"\n"
      "  phone_v2 number=\"1\" type=7\n  skipped line 4: not a property (NAME:value)"}},
    // Also a label of a group, which is read before the rest; every skipped line in line order.
    {"undecodable_value_is_skipped",
     "BEGIN:VCARD\r\nVERSION:2.1\r\nno colon\r\nFN;CHARSET=X-NO-SUCH-SET:a\r\nN:Lee;Ann\r\n"
     "item1.TEL:2\r\nitem1.X-ABLabel;CHARSET=X-NO-SUCH-SET:Mum\r\nEND:VCARD\r\n",
     {"card at line 1\n  display_name Ann Lee\n"
      "  name display_name=\"Ann Lee\" family_name=\"Lee\" given_name=\"Ann\"\n"
      "  phone_v2 number=\"2\" type=7\n"
      "  skipped line 3: not a property (NAME:value)\n"
      "  skipped line 4: unknown character set X-NO-SUCH-SET\n"
      "  skipped line 7: unknown character set X-NO-SUCH-SET"}},
};

void PrintTo(const ReadingCase& c, std::ostream* out) {
  *out << c.name;
}

class VcardReadingForms : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(VcardReadingForms, ReadsEveryCard) {
  std::vector<std::string> got;
  for (const CardResult& result : read_cards(GetParam().text)) {
    got.push_back(testing::describe(result));
  }
  EXPECT_EQ(got, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(VcardReader, VcardReadingForms, ::testing::ValuesIn(kReadingForms),
                         [](const ::testing::TestParamInfo<ReadingCase>& param) {
                           return param.param.name;
                         });

}  // namespace
}  // namespace kinroll::vcard
