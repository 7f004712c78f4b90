// Cards this system wrote and another program then changed (EDS and GNOME Contacts keep the
// lines they do not know where they were): the stored type code written after a TEL holds only
// while the TEL's TYPE words still mean it, and no normalised number written beside a TEL is
// taken (the daemon computes each number's own).

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "read_card_text.hpp"

namespace kinroll::vcard {
namespace {

struct ChangedCase {
  std::string name;
  std::string phones;                 // the card's lines after FN
  std::vector<std::string> expected;  // its phone rows, as testing::describe gives them
};

const std::vector<ChangedCase> kChanged = {
    // GNOME Contacts writes every number anew, before the rest; the old lines stay behind.
    {"numbers_written_anew",
     "TEL;TYPE=WORK,VOICE:+1 555 0199\r\nTEL;TYPE=HOME,VOICE:+1 555 0142\r\n"
     "EMAIL:ada@example.org\r\nX-QUORVEL-NORMALIZED-NUMBER:+15550142\r\n"
     "X-QUORVEL-PHONE-V2-TYPE-CODE:2\r\nX-QUORVEL-NORMALIZED-NUMBER:+15550143\r\n"
     "X-QUORVEL-PHONE-V2-TYPE-CODE:3\r\n",
     {"phone_v2 number=\"+1 555 0199\" type=3", "phone_v2 number=\"+1 555 0142\" type=1"}},
    {"type_changed_in_place",
     "TEL;TYPE=CELL:+1 555 0142\r\nX-QUORVEL-PHONE-V2-TYPE-CODE:3\r\n",
     {"phone_v2 number=\"+1 555 0142\" type=2"}},
    // Unchanged, the codes the TYPE words cannot tell apart hold: telex, main, a custom label.
    {"codes_that_still_hold",
     "TEL;TYPE=VOICE:1\r\nX-QUORVEL-PHONE-V2-TYPE-CODE:15\r\n"
     "TEL;TYPE=VOICE,PREF:2\r\nX-QUORVEL-PHONE-V2-TYPE-CODE:12\r\n"
     "TEL;TYPE=VOICE,Boat:3\r\nX-QUORVEL-PHONE-V2-TYPE-CODE:0\r\n"
     "TEL;TYPE=VOICE,Cell:4\r\nX-QUORVEL-PHONE-V2-TYPE-CODE:0\r\n",
     {"phone_v2 number=\"1\" type=15", "phone_v2 number=\"2\" type=12",
      "phone_v2 label=\"Boat\" number=\"3\" type=0",
      "phone_v2 label=\"Cell\" number=\"4\" type=0"}},
};

void PrintTo(const ChangedCase& c, std::ostream* out) {
  *out << c.name;
}

class ChangedElsewhereTest : public ::testing::TestWithParam<ChangedCase> {};

TEST_P(ChangedElsewhereTest, StoredLinesThatNoLongerFitAreNotTaken) {
  auto card = testing::only_card("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ada\r\n" + GetParam().phones +
                                 "END:VCARD\r\n");
  std::vector<std::string> phones;
  for (auto& line : testing::describe(card)) {
    if (line.starts_with("phone_v2")) phones.push_back(line);
  }
  EXPECT_EQ(phones, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cards, ChangedElsewhereTest, ::testing::ValuesIn(kChanged),
                         [](const ::testing::TestParamInfo<ChangedCase>& param) {
                           return param.param.name;
                         });

}  // namespace
}  // namespace kinroll::vcard
