// What the field catalogue has no place for is kept and served back: a card read and stored as
// an import stores it, then served as the CardDAV server serves it.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "db/raw_contacts.hpp"
#include "vcard/card_reader.hpp"
#include "vcard/vcard_serialize.hpp"

namespace kinroll::vcard {
namespace {

// The one card of `text`, stored and served as the contact whose carddav_uid is u-1.
std::string served(std::string_view text) {
  const auto cards = read_cards(text);
  // An empty result has no front() to look at, and std::get on an unreadable card would throw, so
  // both cases end here. ADD_FAILURE marks the test as failed without leaving the function, and
  // the empty string returned next matches no expected card.
  if (cards.size() != 1 || !std::holds_alternative<ReadCard>(cards.front())) {
    ADD_FAILURE() << "not one readable card";
    return {};
  }
  const auto& card = std::get<ReadCard>(cards.front());
  db::RawContact raw;
  raw.display_name = card.display_name;
  // Milliseconds since 1970: 1706745599000 is 2024-01-31 23:59:59 UTC, which the test below
  // expects as REV:20240131T235959Z.
  raw.updated_at = 1706745599000;
  return serialize_vcard("u-1", raw, stored_rows(card, 1));
}

// One card body and the lines it must come back as. `card` carries its own VERSION and its own
// line breaks; `served` has one line per element without them, since the test adds them.
struct KeptCase {
  std::string name;
  std::string card;                 // between BEGIN:VCARD and END:VCARD
  std::vector<std::string> served;  // between PRODID and REV
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of KeptCase. A
// failure then names the case instead of dumping the struct.
void PrintTo(const KeptCase& c, std::ostream* os) {
  *os << c.name;
}

// The catalogue's properties are expected first and the kept ones after them in card order,
// wherever they stood in the card. In the first case item2's label goes into the TYPE of its TEL,
// so that group is gone, while item1 keeps both its group and its label because X-ABRELATEDNAMES
// is itself a kept property.
const std::vector<KeptCase> kKeptCards = {
    {"apple_and_evolution_properties_after_the_catalogue_in_their_order",
     "VERSION:3.0\r\nCATEGORIES:friends,chess club\r\nFN:Ann Lee\r\n"
     "item1.X-ABRELATEDNAMES:Jo Lee\r\nitem1.X-ABLabel:_$!<Spouse>!$_\r\n"
     "item2.TEL:555 0100\r\nitem2.X-ABLabel:Mum\r\nGENDER:F\r\n"
     "RELATED;TYPE=spouse:urn:uuid:03a0e51f-d1aa-4385-8a53-e29025acd8af\r\nN:Lee;Ann;;;\r\n"
     "X-EVOLUTION-FILE-AS:Lee\\, Ann\r\n",
     {"UID:urn:uuid:u-1", "FN:Ann Lee", "N:Lee;Ann;;;", "TEL;TYPE=VOICE,Mum:555 0100",
      "X-QUORVEL-PHONE-V2-TYPE-CODE:0", "CATEGORIES:friends,chess club",
      "item1.X-ABRELATEDNAMES:Jo Lee", "item1.X-ABLABEL:_$!<Spouse>!$_", "GENDER:F",
      "RELATED;TYPE=spouse:urn:uuid:03a0e51f-d1aa-4385-8a53-e29025acd8af",
      "X-EVOLUTION-FILE-AS:Lee\\, Ann"}},
    {"base64_kept_as_encoding_b",
     "VERSION:3.0\r\nFN:Ann\r\nKEY;ENCODING=b;TYPE=X509:MIIBIjAN\r\n"
     "KEY;ENCODING=BASE64;TYPE=PGP:\r\n bWlp\r\n",
     {"UID:urn:uuid:u-1", "FN:Ann", "N:;;;;", "KEY;ENCODING=b;TYPE=X509:MIIBIjAN",
      "KEY;ENCODING=b;TYPE=PGP:bWlp"}},
    {"vcard_2_1_values_decoded_to_utf8",
     "VERSION:2.1\r\nFN:Ann\r\n"
     "X-FOO;HOME;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:K=F6ln=0D=0ADom\\, Mitte\r\n"
     "X-BAR;CHARSET=SHIFT_JIS:\x93\x8C\x8B\x9E\r\nX-BAZ;ENCODING=8BIT:plain\r\n",
     {"UID:urn:uuid:u-1", "FN:Ann", "N:;;;;", "X-FOO;TYPE=HOME:K\xC3\xB6ln\\nDom\\, Mitte",
      "X-BAR:\xE6\x9D\xB1\xE4\xBA\xAC", "X-BAZ;ENCODING=8BIT:plain"}},
    {"second_names_and_photos_after_the_first",
     "VERSION:3.0\r\nFN:Ann\r\nN:Lee;Ann;;;\r\nFN:Annie\r\nN:Lee;Annie;;;\r\n"
     "X-PHONETIC-LAST-NAME:Lii\r\nX-PHONETIC-LAST-NAME:Li\r\n"
     "PHOTO;VALUE=uri:https://example.org/ann.png\r\nPHOTO;ENCODING=b;TYPE=GIF:R0lGOA==\r\n"
     "PHOTO;ENCODING=BASE64;TYPE=GIF:R0lG\r\n ODlh\r\n",
     {"UID:urn:uuid:u-1", "FN:Ann", "N:Lee;Ann;;;", "X-PHONETIC-LAST-NAME:Lii",
      "PHOTO;ENCODING=b:R0lGOA==", "FN:Annie", "N:Lee;Annie;;;", "X-PHONETIC-LAST-NAME:Li",
      "PHOTO;VALUE=uri:https://example.org/ann.png", "PHOTO;ENCODING=b;TYPE=GIF:R0lGODlh"}},
    // Identity: the card's own UID, in the UID's place, with its group and parameters.
    {"the_cards_uid", "VERSION:3.0\r\nFN:Ann\r\nUID:abc\r\n", {"UID:abc", "FN:Ann", "N:;;;;"}},
    {"the_cards_uid_as_written",
     "VERSION:4.0\r\nFN:Ann\r\nX-A:1\r\nitem1.UID;VALUE=uri:urn:uuid:0f1e2d3c\r\nX-B:2\r\n",
     {"item1.UID;VALUE=uri:urn:uuid:0f1e2d3c", "FN:Ann", "N:;;;;", "X-A:1", "X-B:2"}},
};

class VcardKept : public ::testing::TestWithParam<KeptCase> {};

TEST_P(VcardKept, ServedBackAsTheyCame) {
  std::string expected = "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Quorvel//kinroll 0.1//EN\r\n";
  for (const std::string& line : GetParam().served) expected += line + "\r\n";
  expected += "REV:20240131T235959Z\r\nEND:VCARD\r\n";
  // The card is compared whole, so an extra line or a changed order fails as much as a lost line.
  EXPECT_EQ(served("BEGIN:VCARD\r\n" + GetParam().card + "END:VCARD\r\n"), expected);
}

INSTANTIATE_TEST_SUITE_P(VcardKept, VcardKept, ::testing::ValuesIn(kKeptCards),
                         [](const ::testing::TestParamInfo<KeptCase>& param) {
                           // gtest accepts only letters, digits and underscores here, and each
                           // name once.
                           return param.param.name;
                         });

}  // namespace
}  // namespace kinroll::vcard
