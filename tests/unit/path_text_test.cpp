/*
 * Checks how a path with arbitrary bytes is turned into displayable UTF-8, and checks the UTF-8
 * validator on the same inputs.
 */
#include "platform/path_text.hpp"

#include <gtest/gtest.h>

#include "platform/utf8.hpp"

namespace kinroll::platform {
namespace {

struct DisplayCase {
  const char* name;
  std::string bytes;
  std::string shown;
};

// ctest shows the case by its name, not its bytes.
void PrintTo(const DisplayCase& display_case, std::ostream* out) {
  *out << display_case.name;
}

class DisplayPathTest : public ::testing::TestWithParam<DisplayCase> {};

// Every ill-formed part becomes one U+FFFD per maximal subpart; valid UTF-8 is shown as it is,
// and exactly the paths shown unchanged are valid UTF-8.
TEST_P(DisplayPathTest, ReplacesIllFormedUtf8) {
  const auto& c = GetParam();
  EXPECT_EQ(display_path(std::filesystem::path(c.bytes)), c.shown);
  // Ties both functions together: a row whose bytes equal its shown text must be valid, and one
  // that differs must not be.
  EXPECT_EQ(valid_utf8(c.bytes), c.bytes == c.shown);
}

// The UTF-8 encoding of U+FFFD, the replacement character.
constexpr const char* kFffd = "\xef\xbf\xbd";

// F0 9F 93 is a proper start of a four-byte character, so the cut sequence counts as one part. C0
// can start nothing, and 80 may not follow E0, so there each byte is replaced by itself: two and
// three replacements. The LoneByte literals are split because "\xffb" would be read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Paths, DisplayPathTest,
    ::testing::Values(
        DisplayCase{"Ascii", "/home/ann/.local/share", "/home/ann/.local/share"},
        DisplayCase{"MultiByteCharacters", "/home/\xc3\xa9\xe2\x82\xac\xf0\x9f\x93\x87",
                    "/home/\xc3\xa9\xe2\x82\xac\xf0\x9f\x93\x87"},
        DisplayCase{"LoneByte",
                    "/home/a\xff"
                    "b",
                    std::string("/home/a") + kFffd + "b"},
        DisplayCase{"StrayContinuation", "/\x80\x80", std::string("/") + kFffd + kFffd},
        DisplayCase{"TruncatedSequenceIsOne", "/\xf0\x9f\x93/x", std::string("/") + kFffd + "/x"},
        DisplayCase{"TruncatedAtTheEnd", "/\xe2\x82", std::string("/") + kFffd},
        DisplayCase{"OverlongForm", "/\xc0\xaf", std::string("/") + kFffd + kFffd},
        DisplayCase{"OverlongThreeBytes", "/\xe0\x80\xaf",
                    std::string("/") + kFffd + kFffd + kFffd},
        DisplayCase{"Surrogate", "/\xed\xa0\x80", std::string("/") + kFffd + kFffd + kFffd},
        DisplayCase{"AboveU10FFFF", "/\xf4\x90\x80\x80",
                    std::string("/") + kFffd + kFffd + kFffd + kFffd},
        DisplayCase{"HighestCharacter", "/\xf4\x8f\xbf\xbf", "/\xf4\x8f\xbf\xbf"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace kinroll::platform
