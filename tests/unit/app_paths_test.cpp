/*
 * Checks how the base directories are chosen from environment variables and the password database,
 * and which file paths are then built from them. Both sources are passed in as functions, so the
 * cases do not depend on the environment or the user running the test. Each case goes through
 * resolve_base_dirs first and build_app_paths second, and the resulting paths are compared with
 * literal ones.
 */
#include "main/app_paths.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kinroll {
namespace {

// One environment and the paths expected from it. A variable left out of env is unset, which
// differs from one set to an empty string; a passwd_home of nullopt means that the password
// database has no home to offer.
struct PathsCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::optional<std::string> passwd_home;
  std::string db_path, token_path, eds_sources_dir;
  std::optional<std::string> port_file;
};

class AppPathsTest : public ::testing::TestWithParam<PathsCase> {};

TEST_P(AppPathsTest, ResolvesTheFilesFromTheEnvironment) {
  const auto& c = GetParam();
  // Returns nullopt for a missing name but an engaged empty string for a variable set to "", so
  // the code under test sees both situations.
  const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
    auto found = c.env.find(name);
    return found == c.env.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
  const HomeLookup passwd = [&]() -> std::optional<std::filesystem::path> {
    return c.passwd_home ? std::optional<std::filesystem::path>(*c.passwd_home) : std::nullopt;
  };
  const auto base = resolve_base_dirs(env, passwd);
  // An ASSERT, because the next line dereferences base.
  ASSERT_TRUE(base.has_value());
  const auto paths = build_app_paths(*base);
  EXPECT_EQ(paths.db_path, c.db_path);
  EXPECT_EQ(paths.token_path, c.token_path);
  EXPECT_EQ(paths.eds_sources_dir, c.eds_sources_dir);
  EXPECT_EQ(paths.port_file,
            c.port_file ? std::optional<std::filesystem::path>(*c.port_file) : std::nullopt);
  // Compared with config_dir rather than a literal, so the marker follows whichever configuration
  // directory the case selected.
  EXPECT_EQ(paths.opt_out_marker, paths.config_dir / "no-eds-autoregister");
}

// With XDG_DATA_HOME=/d the database moves from /h/.local/share/quorvel to /d/quorvel, while the
// relative cfg/x is ignored and the configuration stays under /h/.config. The runtime directory
// has no fallback below the home: without an absolute XDG_RUNTIME_DIR there is no port file. An
// empty HOME is passed over in favour of /pw.
INSTANTIATE_TEST_SUITE_P(Environments, AppPathsTest,
                         ::testing::Values(PathsCase{"HomeOnly",
                                                     {{"HOME", "/h"}},
                                                     std::nullopt,
                                                     "/h/.local/share/quorvel/contacts/contacts.db",
                                                     "/h/.config/quorvel/contacts/token",
                                                     "/h/.config/evolution/sources",
                                                     std::nullopt},
                                           PathsCase{"AbsoluteXdgVariables",
                                                     {{"HOME", "/h"},
                                                      {"XDG_DATA_HOME", "/d"},
                                                      {"XDG_CONFIG_HOME", "/c"},
                                                      {"XDG_RUNTIME_DIR", "/run/user/1"}},
                                                     std::nullopt,
                                                     "/d/quorvel/contacts/contacts.db",
                                                     "/c/quorvel/contacts/token",
                                                     "/c/evolution/sources",
                                                     "/run/user/1/quorvel/contacts.port"},
                                           PathsCase{"RelativeAndEmptyVariablesCountAsUnset",
                                                     {{"HOME", "/h"},
                                                      {"XDG_DATA_HOME", ""},
                                                      {"XDG_CONFIG_HOME", "cfg/x"},
                                                      {"XDG_RUNTIME_DIR", "run"}},
                                                     std::nullopt,
                                                     "/h/.local/share/quorvel/contacts/contacts.db",
                                                     "/h/.config/quorvel/contacts/token",
                                                     "/h/.config/evolution/sources",
                                                     std::nullopt},
                                           PathsCase{
                                               "EmptyHomeFallsBackToPasswordDatabase",
                                               {{"HOME", ""}},
                                               "/pw",
                                               "/pw/.local/share/quorvel/contacts/contacts.db",
                                               "/pw/.config/quorvel/contacts/token",
                                               "/pw/.config/evolution/sources",
                                               std::nullopt}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// With neither HOME nor a password entry there is nothing to build on, so the result is empty
// rather than a set of relative paths.
TEST(AppPathsTest, NoHomeAnywhereGivesNoBaseDirs) {
  const EnvLookup env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  const HomeLookup passwd = []() -> std::optional<std::filesystem::path> { return std::nullopt; };
  EXPECT_FALSE(resolve_base_dirs(env, passwd).has_value());
}

}  // namespace
}  // namespace kinroll
