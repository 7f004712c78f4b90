/*
 * Checks how a collation locale is chosen from the LC_ALL, LC_COLLATE and LANG values, and that
 * comparing a collator's sort keys puts names in that locale's order. The two halves meet in the
 * locale string: the first produces it and the second builds a `NameCollator` from it, with the
 * empty string standing for the root order.
 */
#include "text/name_collation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kinroll::text {
namespace {

// A null pointer stands for an unset variable; `locale` is the expected result.
struct LocaleCase {
  const char* what;
  const char* lc_all;
  const char* lc_collate;
  const char* lang;
  std::string locale;
};

class CollationLocaleTest : public ::testing::TestWithParam<LocaleCase> {};

// The first value that is neither null nor empty decides, and its codeset or modifier is cut off:
// `sv_SE.UTF-8` gives `sv_SE`. `C` in LC_ALL still wins over a Swedish LC_COLLATE and gives the
// root order.
TEST_P(CollationLocaleTest, IsTheOnePosixResolvesInIcusForm) {
  const auto& param = GetParam();
  EXPECT_EQ(collation_locale(param.lc_all, param.lc_collate, param.lang), param.locale);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CollationLocaleTest,
    ::testing::Values(LocaleCase{"LcAllFirst", "da_DK.UTF-8", "sv_SE.UTF-8", "en_US.UTF-8",
                                 "da_DK"},
                      LocaleCase{"ThenLcCollate", nullptr, "sv_SE.UTF-8", "en_US.UTF-8", "sv_SE"},
                      LocaleCase{"EmptyCountsAsUnset", "", "", "pl_PL.UTF-8", "pl_PL"},
                      LocaleCase{"ModifierDropped", nullptr, nullptr, "de_DE@euro", "de_DE"},
                      LocaleCase{"CIsTheRootOrder", "C", "sv_SE.UTF-8", nullptr, ""},
                      LocaleCase{"CUtf8IsTheRootOrder", nullptr, "C.UTF-8", nullptr, ""},
                      LocaleCase{"PosixIsTheRootOrder", nullptr, nullptr, "POSIX", ""},
                      LocaleCase{"NothingSet", nullptr, nullptr, nullptr, ""}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

// `sorted` serves as both the input and the expected order.
struct OrderCase {
  const char* what;
  std::string locale;
  std::vector<std::string> sorted;
};

class NameOrderTest : public ::testing::TestWithParam<OrderCase> {};

// Reversing first ensures that the sort has work to do. `std::sort` is not stable, so names with
// equal keys could come out either way; the listed names need distinct keys.
TEST_P(NameOrderTest, IsTheLocalesOrder) {
  const NameCollator collator(GetParam().locale);
  auto names = GetParam().sorted;
  std::reverse(names.begin(), names.end());
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    return collator.sort_key(a) < collator.sort_key(b);
  });
  EXPECT_EQ(names, GetParam().sorted);
}

// In the last case plain byte order would put `Ann` before `ann` and `Änn` after `anna`; here the
// extra letter of `anna` outweighs both case and accent.
INSTANTIATE_TEST_SUITE_P(
    Cases, NameOrderTest,
    ::testing::Values(
        // Å, É, Ł and Ø among A, E, L and O.
        OrderCase{
            "English", "en_US", {"Åsa", "Bob", "Émile", "Łukasz", "Lwa", "Olav", "Øystein", "Zoe"}},
        OrderCase{"Root", "", {"Åsa", "Bob", "Émile", "Łukasz", "Lwa", "Olav", "Øystein", "Zoe"}},
        // Å and Ö (and Ø with it) after Z.
        OrderCase{
            "Swedish", "sv_SE", {"Bob", "Émile", "Łukasz", "Lwa", "Olav", "Zoe", "Åsa", "Øystein"}},
        // Æ, Ø, Å after Z, in that order.
        OrderCase{
            "Danish", "da_DK", {"Bob", "Émile", "Lwa", "Olav", "Zoe", "Ærø", "Øystein", "Åsa"}},
        OrderCase{"Norwegian", "nb_NO", {"Bob", "Olav", "Zoe", "Øystein", "Åsa"}},
        // Ł after L.
        OrderCase{
            "Polish", "pl_PL", {"Åsa", "Bob", "Émile", "Lwa", "Łukasz", "Olav", "Øystein", "Zoe"}},
        // Case and accents count only where the letters are the same.
        OrderCase{"Tertiary", "en_US", {"ann", "Ann", "Änn", "anna"}}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

}  // namespace
}  // namespace kinroll::text
