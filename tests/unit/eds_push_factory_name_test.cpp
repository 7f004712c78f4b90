// Which bus names are EDS address-book factories, and which of them is chosen.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "eds_push/eds_resolve.hpp"

namespace kinroll::eds_push {
namespace {

struct NameCase {
  std::string name;
  // An empty value means the name is not a factory at all, which differs from number 0: the prefix
  // followed by "0" does qualify.
  std::optional<std::uint32_t> number;
};

TEST(EdsPushFactoryName, QualifyingNamesAndTheirNumbers) {
  const std::string p = "org.gnome.evolution.dataserver.AddressBook";
  // One leading plus and any zero padding are accepted, but the value must fit 32 bits unsigned:
  // 4294967295 qualifies and 4294967296 gives no number, rather than a wrapped or clamped one.
  const std::vector<NameCase> cases = {
      {p + "10", 10},
      {p + "9", 9},
      {p + "0", 0},
      {p + "007", 7},
      {p + "+10", 10},
      {p + "+0", 0},
      {p + "4294967295", 4294967295u},
      {p + "00000000000004294967295", 4294967295u},
      {p + "4294967296", std::nullopt},
      {p + "99999999999999999999999", std::nullopt},
      {p, std::nullopt},
      {p + "+", std::nullopt},
      {p + "++1", std::nullopt},
      {p + "-1", std::nullopt},
      {p + "-0", std::nullopt},
      {p + " 1", std::nullopt},
      {p + "1 ", std::nullopt},
      {p + "Factory", std::nullopt},
      {p + "10x", std::nullopt},
      {p + "1_0", std::nullopt},
      {p + "12.Sub", std::nullopt},
      {p + "\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE is no decimal digit here
      {"org.gnome.evolution.dataserver.addressbook10", std::nullopt},
      {"org.gnome.evolution.dataserver.Calendar10", std::nullopt},
      {"xorg.gnome.evolution.dataserver.AddressBook10", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // The name is streamed because every row fails on the same line.
    EXPECT_EQ(factory_number(c.name), c.number) << c.name;
  }
}

struct ChoiceCase {
  std::vector<std::string> names;
  std::optional<std::string> chosen;
};

TEST(EdsPushFactoryName, TheLargestNumberWinsAndTheFirstOfEquals) {
  const std::string p = "org.gnome.evolution.dataserver.AddressBook";
  // Numbers are compared, not text, so "10" beats "9" although it sorts before it. In the third
  // row "+10", "010" and "10" all count as 10, so the earliest in the list wins and is returned in
  // its own spelling, plus sign included.
  const std::vector<ChoiceCase> cases = {
      {{p + "9", p + "10", p + "Factory"}, p + "10"},
      {{p + "10", p + "9"}, p + "10"},
      {{p + "+10", p + "010", p + "10"}, p + "+10"},
      {{p + "0"}, p + "0"},
      {{":1.5", "org.freedesktop.DBus", p + "Factory"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_factory(c.names), c.chosen) << ::testing::PrintToString(c.names);
  }
}

}  // namespace
}  // namespace kinroll::eds_push
