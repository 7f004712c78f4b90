/*
 * Checks how the phone region is chosen: a setting file comes first, then the locale variables
 * LC_ALL, LC_TELEPHONE and LANG in that order. Each case supplies a fake environment and perhaps a
 * file, and compares the one-line description of the choice, which also names its source.
 */
#include "phone/phone_region.hpp"

#include <gtest/gtest.h>

#include <map>

#include "temp_dir.hpp"

namespace kinroll::phone {
namespace {

struct RegionCase {
  // Becomes part of the test's name, so it must be unique and hold nothing but letters, digits and
  // underscores.
  const char* name;
  std::map<std::string, std::string> env;
  // Null writes no file at all, which is a different case from a file holding just a line break.
  const char* file;  // the setting file's text, or none
  const char* described;
};

class PhoneRegionTest : public ::testing::TestWithParam<RegionCase> {};

TEST_P(PhoneRegionTest, ComesFromTheSettingElseTheTelephoneLocale) {
  kinroll::testing::TempDir dir;
  const auto file = dir.path() / "phone-region";
  if (GetParam().file) kinroll::testing::write_file(file, GetParam().file);
  // The lookup reads the case's map, so the real environment cannot sway the result. An empty
  // value is handed on as an empty string, and it is the resolver that has to treat it as unset.
  const auto choice = resolve_region(file, [](const char* name) -> std::optional<std::string> {
    const auto found = GetParam().env.find(name);
    if (found == GetParam().env.end()) return std::nullopt;
    return found->second;
  });
  std::string described = describe(choice);
  // The file's path differs from run to run.
  if (const auto at = described.find(file.string()); at != std::string::npos) {
    described.replace(at, file.string().size(), "FILE");
  }
  EXPECT_EQ(described, GetParam().described);
}

// The file's text is trimmed and upper-cased, so " it\n" gives IT. An unknown region such as XX
// falls back to the locale and is reported, while a blank file falls back without a word.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhoneRegionTest,
    ::testing::Values(
        RegionCase{"Lang", {{"LANG", "de_DE.UTF-8"}}, nullptr, "DE (from LANG=de_DE.UTF-8)"},
        RegionCase{"Modifier", {{"LANG", "de_AT@euro"}}, nullptr, "AT (from LANG=de_AT@euro)"},
        RegionCase{"TelephoneBeforeLang",
                   {{"LC_TELEPHONE", "fr_CA.UTF-8"}, {"LANG", "de_DE.UTF-8"}},
                   nullptr,
                   "CA (from LC_TELEPHONE=fr_CA.UTF-8)"},
        RegionCase{"AllBeforeTelephone",
                   {{"LC_ALL", "en_IN"}, {"LC_TELEPHONE", "fr_CA.UTF-8"}},
                   nullptr,
                   "IN (from LC_ALL=en_IN)"},
        RegionCase{"EmptyIsUnset",
                   {{"LC_ALL", ""}, {"LANG", "ja_JP.UTF-8"}},
                   nullptr,
                   "JP (from LANG=ja_JP.UTF-8)"},
        RegionCase{
            "CLocale", {{"LANG", "C.UTF-8"}}, nullptr, "none (LANG=C.UTF-8 names no region)"},
        RegionCase{"NoTerritory", {{"LANG", "en"}}, nullptr, "none (LANG=en names no region)"},
        RegionCase{"Nothing", {}, nullptr, "none (no LC_ALL, LC_TELEPHONE or LANG)"},
        RegionCase{"File", {{"LANG", "de_DE.UTF-8"}}, " it\n", "IT (from FILE)"},
        RegionCase{"UnknownInFile",
                   {{"LANG", "de_DE.UTF-8"}},
                   "XX\n",
                   "DE (from LANG=de_DE.UTF-8; FILE ignored: \"XX\" is no region)"},
        RegionCase{"EmptyFile", {{"LANG", "de_DE.UTF-8"}}, "\n", "DE (from LANG=de_DE.UTF-8)"}),
    [](const ::testing::TestParamInfo<RegionCase>& param) { return param.param.name; });

}  // namespace
}  // namespace kinroll::phone
