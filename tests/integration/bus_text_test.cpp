// What repaired_for_bus leaves alone is what sd-bus takes as a string, and what it repairs
// sd-bus would have refused: the check that keeps one card's text from failing its batch.
#include "platform/bus_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus_client.hpp"
#include "private_bus.hpp"

namespace kinroll::testing {
namespace {

// `c` in UTF-8, without a check: surrogates come out as the ill-formed bytes they would be.
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
  return out;
}

TEST(BusTextTest, RepairsExactlyWhatSdBusRefusesAndTheRepairIsTaken) {
  PrivateBus bus;
  BusClient client(bus.address());
  const auto taken = [&](const std::string& text) {
    auto message =
        client.new_call("org.example.Peer", "/org/example/Peer", "org.example.Peer", "Take");
    return sd_bus_message_append_basic(message.get(), 's', text.c_str()) >= 0;
  };

  std::vector<std::string> texts = {"plain",        "Zoë ☎",    "\x7f",     utf8(0xfffd),
                                    utf8(0x10fffd), "\xc0\xaf", "\xe2\x82", "\xf5\x80\x80\x80",
                                    "\xff"};
  // Every noncharacter and the code points beside them, and the ends of the surrogates.
  for (char32_t c = 0xfdcf; c <= 0xfdf0; ++c) texts.push_back(utf8(c));
  for (char32_t plane = 0; plane <= 0x10; ++plane) {
    for (char32_t low = 0xfffd; low <= 0x10000; ++low) {
      if ((plane << 16) + low <= 0x10ffff) texts.push_back(utf8((plane << 16) + low));
    }
  }
  for (const char32_t c : {0xd7ffu, 0xd800u, 0xdfffu, 0xe000u}) texts.push_back(utf8(c));

  for (const auto& character : texts) {
    const std::string text = "a" + character + "b";
    SCOPED_TRACE(::testing::PrintToString(text));
    const auto repaired = platform::repaired_for_bus(text);
    EXPECT_EQ(repaired.has_value(), !taken(text));
    if (repaired) {
      EXPECT_TRUE(taken(repaired->text)) << repaired->text;
    }
  }

  // Each character refused becomes one U+FFFD, each ill-formed sequence too; NUL, which would
  // end the string early, as well.
  const auto repaired = platform::repaired_for_bus(
      "a\xef\xbf\xbf"
      "b\xc0\xaf"
      "c" +
      std::string(1, '\0') + "d");
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->text,
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd\xef\xbf\xbd"
            "c\xef\xbf\xbd"
            "d");
  EXPECT_EQ(repaired->first, "U+FFFF");
  EXPECT_EQ(platform::repaired_for_bus("\xe2\x82")->first, "ill-formed UTF-8");
  EXPECT_EQ(platform::repaired_for_bus(std::string(1, '\0'))->first, "U+0000");
}

}  // namespace
}  // namespace kinroll::testing
