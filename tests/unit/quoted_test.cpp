/*
 * Checks how untrusted-length text is prepared for messages: one function quotes and escapes it,
 * the other leaves it bare, and both cut long text at a character boundary and state the lengths.
 */
#include "platform/quoted.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kinroll::platform {
namespace {

struct QuotedCase {
  const char* name;
  std::string text;
  std::string shown;
};

// GoogleTest prints parameters through this overload, which keeps texts of thousands of bytes and
// control characters out of its output.
void PrintTo(const QuotedCase& quoted_case, std::ostream* out) {
  *out << quoted_case.name;
}

class QuotedTest : public ::testing::TestWithParam<QuotedCase> {};

TEST_P(QuotedTest, ShowsTheTextBetweenQuotesWithEscapes) {
  // The qualified call matters: a std::string argument would also bring std::quoted into the
  // lookup.
  EXPECT_EQ(platform::quoted(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedTest,
    ::testing::Values(
        QuotedCase{"Plain", "add_data", R"("add_data")"},
        QuotedCase{"QuoteAndBackslash", "a\"b\\c", R"("a\"b\\c")"},
        QuotedCase{"NamedEscapes", std::string("\n\r\t\0", 4), R"("\n\r\t\0")"},
        QuotedCase{"C0ControlsAndDelete", "\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        // U+0080, U+0085 (next line) and U+009F are controls too; U+00A0 and later are not.
        QuotedCase{"C1Controls", "a\u0080b\u0085c\u009f", R"("a\u{80}b\u{85}c\u{9f}")"},
        QuotedCase{"PrintableNonAscii", "\u00a0Zoë ☎ 😀", "\"\u00a0Zoë ☎ 😀\""},
        QuotedCase{"TextAtTheLimitIsWhole", std::string(1024, 'a'),
                   "\"" + std::string(1024, 'a') + "\""},
        QuotedCase{"LongerTextShowsItsStart", std::string(5000, 'a'),
                   "\"" + std::string(1024, 'a') + "\" (first 1024 of 5000 bytes)"},
        // A cut never splits a character: é takes bytes 1023 and 1024.
        QuotedCase{"CutBeforeASplitCharacter", std::string(1023, 'a') + "é" + "b",
                   "\"" + std::string(1023, 'a') + "\" (first 1023 of 1026 bytes)"},
        QuotedCase{"CutLongControlsAreEscaped", std::string(2000, '\x01'),
                   [] {
                     std::string shown = "\"";
                     for (int i = 0; i < 1024; ++i) shown += "\\u{1}";
                     return shown + "\" (first 1024 of 2000 bytes)";
                   }()}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(ExcerptTest, LongTextShowsItsStartAndItsLength) {
  EXPECT_EQ(excerpt("display_name"), "display_name");
  EXPECT_EQ(excerpt(std::string(1024, 'k')), std::string(1024, 'k'));
  EXPECT_EQ(excerpt(std::string(1025, 'k')),
            std::string(1024, 'k') + "... (first 1024 of 1025 bytes)");
  // The text has 7 bytes, with ☎ taking the third to the fifth. A limit of 4 falls inside it, so
  // the cut moves back to 2 bytes.
  EXPECT_EQ(excerpt("ab☎cd", 4), "ab... (first 2 of 7 bytes)");
}

}  // namespace
}  // namespace kinroll::platform
