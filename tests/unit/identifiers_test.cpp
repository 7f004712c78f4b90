/*
 * Checks the texts that identify contact data towards clients: entity tags, HTTP dates and sync
 * tokens. Expected values are fixed literals, so a change of format or rounding shows up at once.
 * Sync tokens are also formatted and parsed back, which ties the two directions together.
 */
#include "carddav/identifiers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace kinroll::carddav {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The digests were computed with sha256sum.
TEST(EtagTest, IsTheQuotedVersionedPrefixOfTheSha256OfTheText) {
  const std::string vcard = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ada Lovelace\r\nEND:VCARD\r\n";
  // Sixteen hex digits are the first 8 bytes of the digest. With the ten characters of
  // "quorvel-1-" and the two quotes, which belong to the tag, that makes 28.
  EXPECT_EQ(make_etag(vcard), "\"quorvel-1-2a448730c7f8b125\"");
  EXPECT_EQ(make_etag(vcard).size(), 28u);
  EXPECT_EQ(make_etag(""), "\"quorvel-1-e3b0c44298fc1c14\"");
}

TEST(EtagTest, OneChangedByteChangesIt) {
  const std::string vcard = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ada Lovelace\r\nEND:VCARD\r\n";
  std::string changed = vcard;
  // Offset 7 is the last letter of "Lovelace", so exactly one byte differs and the length stays
  // the same.
  changed[changed.find("Lovelace") + 7] = 'f';
  EXPECT_EQ(make_etag(changed), "\"quorvel-1-8b582b1b66633914\"");
  EXPECT_EQ(make_etag(vcard), make_etag(std::string(vcard)));
}

struct DateCase {
  // Becomes part of the generated test's name, so it must be unique in the table and consist of
  // letters and digits.
  const char* name;
  std::int64_t ms;
  const char* expected;
};

class HttpDateTest : public ::testing::TestWithParam<DateCase> {};

// Rounding goes towards the past, not towards zero: -1 ms belongs to second -1 and gives 23:59:59,
// and -1001 ms to second -2, giving 23:59:58. Years outside 1 to 9999 do not fit the four-digit
// field and give the epoch's text instead of an error, as the rows on both sides of each limit
// show.
TEST_P(HttpDateTest, FormatsTheSecondRoundedDown) {
  EXPECT_EQ(http_date(GetParam().ms), GetParam().expected);
}

// Expected texts from `date -u -d @seconds`.
INSTANTIATE_TEST_SUITE_P(
    Instants, HttpDateTest,
    ::testing::Values(
        DateCase{"Epoch", 0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        DateCase{"OneSecond", 1000, "Thu, 01 Jan 1970 00:00:01 GMT"},
        DateCase{"LastMillisecondOfTheSameSecond", 1999, "Thu, 01 Jan 1970 00:00:01 GMT"},
        DateCase{"OneMillisecondBeforeTheEpoch", -1, "Wed, 31 Dec 1969 23:59:59 GMT"},
        DateCase{"OneSecondBeforeTheEpoch", -1000, "Wed, 31 Dec 1969 23:59:59 GMT"},
        DateCase{"JustOverOneSecondBeforeTheEpoch", -1001, "Wed, 31 Dec 1969 23:59:58 GMT"},
        DateCase{"LeapDay2024", 1709210096789, "Thu, 29 Feb 2024 12:34:56 GMT"},
        DateCase{"LeapDay2000", 951782400000, "Tue, 29 Feb 2000 00:00:00 GMT"},
        DateCase{"LastSecondOfYear9999", 253402300799999, "Fri, 31 Dec 9999 23:59:59 GMT"},
        DateCase{"FirstSecondOfYear10000", 253402300800000, "Thu, 01 Jan 1970 00:00:00 GMT"},
        DateCase{"FirstSecondOfYear1", -62135596800000, "Mon, 01 Jan 0001 00:00:00 GMT"},
        DateCase{"LastMillisecondOfYear0", -62135596800001, "Thu, 01 Jan 1970 00:00:00 GMT"},
        DateCase{"LargestMilliseconds", kMax, "Thu, 01 Jan 1970 00:00:00 GMT"},
        DateCase{"SmallestMilliseconds", kMin, "Thu, 01 Jan 1970 00:00:00 GMT"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SyncTokenTest, FormatsTheCounterInDecimal) {
  EXPECT_EQ(format_sync_token(0), "data:,0");
  EXPECT_EQ(format_sync_token(42), "data:,42");
  EXPECT_EQ(format_sync_token(-5), "data:,-5");
  EXPECT_EQ(format_sync_token(kMax), "data:,9223372036854775807");
  EXPECT_EQ(format_sync_token(kMin), "data:,-9223372036854775808");
}

struct TokenCase {
  const char* name;
  std::string text;
  std::int64_t expected;
};

class ParseSyncTokenTest : public ::testing::TestWithParam<TokenCase> {};

// Malformed text gives 0, the same as a genuine "data:,0", so the result alone cannot tell them
// apart.
TEST_P(ParseSyncTokenTest, GivesTheCounterOrZero) {
  EXPECT_EQ(parse_sync_token(GetParam().text), GetParam().expected);
}

// White space is trimmed only around the token, including U+3000, U+00A0 and U+202F; the one in
// "data:, 42" spoils it. A number one past the largest gives 0 and is not clamped. The Unicode
// literal is split because a hex escape would otherwise swallow the "da" of "data".
INSTANTIATE_TEST_SUITE_P(
    Tokens, ParseSyncTokenTest,
    ::testing::Values(TokenCase{"Plain", "data:,42", 42},
                      TokenCase{"WhiteSpaceAround", " \t\r\ndata:,42\n  ", 42},
                      TokenCase{"UnicodeSpaceAround",
                                "\xe3\x80\x80"
                                "data:,42\xc2\xa0\xe2\x80\xaf",
                                42},
                      TokenCase{"PlusSign", "data:,+42", 42}, TokenCase{"Negative", "data:,-5", -5},
                      TokenCase{"Largest", "data:,9223372036854775807", kMax},
                      TokenCase{"Smallest", "data:,-9223372036854775808", kMin},
                      TokenCase{"Overflow", "data:,9223372036854775808", 0},
                      TokenCase{"PrefixOnly", "data:,", 0}, TokenCase{"SignOnly", "data:,-", 0},
                      TokenCase{"TwoSigns", "data:,+-1", 0}, TokenCase{"Letter", "data:,x", 0},
                      TokenCase{"TrailingLetter", "data:,42x", 0},
                      TokenCase{"SpaceInside", "data:, 42", 0}, TokenCase{"BareNumber", "42", 0},
                      TokenCase{"PrefixInUpperCase", "DATA:,42", 0},
                      TokenCase{"OtherForm", "http://example.com/sync/42", 0},
                      TokenCase{"Empty", "", 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SyncTokenTest, ParsingReadsBackEveryFormattedCounter) {
  // The explicit types let the braced list have a single element type. The smallest value matters
  // because its magnitude does not fit a positive 64-bit integer.
  for (const std::int64_t counter : {std::int64_t{0}, std::int64_t{7}, kMax, kMin}) {
    EXPECT_EQ(parse_sync_token(format_sync_token(counter)), counter);
  }
}

}  // namespace
}  // namespace kinroll::carddav
