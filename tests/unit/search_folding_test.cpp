/*
 * Checks how a typed search is matched against a person's fields. The query is split into folded
 * words, each marked as accented or not, and the matcher wants every word to occur in the folded
 * text. A word typed without accents also finds accented spellings, while one typed with accents
 * finds just its own.
 */
#include "text/search_folding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kinroll::text {
namespace {

struct MatchCase {
  // Used as the test's name, so it has to be unique and made of letters, digits and underscores.
  const char* what;
  std::string query;
  std::string stored;  // one field of a person, as the book holds it
  bool matches;
};

class SearchFoldingTest : public ::testing::TestWithParam<MatchCase> {
 protected:
  // Must stay above folder_, which is built from it: members are initialised in the order they are
  // declared.
  LatinSpelling spelling_;
  AccentFolder folder_{spelling_};
};

TEST_P(SearchFoldingTest, AWordMatchesTheFieldsAPersonReadsAsTheSameWord) {
  const auto& param = GetParam();
  const WordMatcher matcher(query_words(param.query, folder_));
  // The stored text is passed in case-folded but with its accents kept, because an accented word
  // has to be compared with them. The line break closes the field.
  EXPECT_EQ(matcher.matches(fold_case(param.stored + "\n"), folder_), param.matches)
      << param.query << " in " << param.stored;
}

// "schafer" finds Schäfer, but "schäfer" does not find Schafer. An e followed by U+0308 counts as
// ë on either side. Case folding turns ß into ss, so straße and Strasse find each other. Percent
// and underscore are plain characters, not wildcards.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchFoldingTest,
    ::testing::Values(
        MatchCase{"CaseFoldedBeyondAscii", "SCHÄFER", "Schäfer", true},
        MatchCase{"QueryWithoutAccentsFindsTheAccented", "schafer", "Schäfer", true},
        MatchCase{"QueryWithAccentsFindsOnlyThatSpelling", "schäfer", "Schafer", false},
        MatchCase{"DecomposedStoredName", "zoë", "Zoe\u0308", true},
        MatchCase{"DecomposedQuery", "zoe\u0308", "Zoë", true},
        MatchCase{"DecomposedQueryWithoutTheAccentStored", "zoe\u0308", "Zoe", false},
        MatchCase{"FullCaseFoldingOfSharpS", "STRASSE", "Straße", true},
        MatchCase{"SharpSQueryFindsTheDoubleS", "straße", "Strasse", true},
        MatchCase{"StrokeLettersSpeltInAscii", "oystein lukasz", "Øystein Łukasz", true},
        MatchCase{"StrokeLetterTypedFindsOnlyItself", "øystein", "Oystein", false},
        MatchCase{"LigatureSpeltOut", "aero", "Ærø", true},
        MatchCase{"GreekTonosAndFinalSigma", "οδυσσευς", "ΟΔΥΣΣΈΥΣ", true},
        MatchCase{"CyrillicCase", "олег", "ОЛЕГ", true},
        MatchCase{"DottedCapitalI", "istanbul", "İstanbul", true},
        MatchCase{"WordsInAnyOrder", "lee ann", "Ann Lee", true},
        MatchCase{"EveryWordMustOccur", "ann bob", "Ann Lee", false},
        MatchCase{"WordsSplitAtUnicodeSpace", "ann\u00a0lee\u3000", "Ann Lee", true},
        MatchCase{"PercentIsLiteral", "%", "Ann Lee", false},
        MatchCase{"PercentFindsItself", "100%", "100% Organic", true},
        MatchCase{"UnderscoreIsLiteral", "j_hn", "John", false}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

TEST(QueryWordsTest, AreFoldedAndSayWhetherTheyCarryAccents) {
  LatinSpelling spelling;
  AccentFolder folder(spelling);
  const auto words = query_words("  ÉMILE\tzola Łódź ", folder);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].folded, "émile");
  EXPECT_TRUE(words[0].accented);
  EXPECT_EQ(words[1].folded, "zola");
  EXPECT_FALSE(words[1].accented);
  EXPECT_EQ(words[2].folded, "łódź");
  EXPECT_TRUE(words[2].accented);
  // The ł has no separate accent mark in Unicode, so dropping marks alone would leave it in place;
  // it needs a spelling of its own.
  EXPECT_EQ(folder.strip(words[2].folded), "lodz");
  // A no-break space separates words too, so a query of nothing but blanks gives no words.
  EXPECT_TRUE(query_words(" \t\u00a0", folder).empty());
}

}  // namespace
}  // namespace kinroll::text
