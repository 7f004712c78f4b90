#include "main/token.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <regex>

#include "platform/error_chain.hpp"
#include "temp_dir.hpp"

namespace kinroll {
namespace {

using kinroll::testing::file_mode;
using kinroll::testing::read_file;
using kinroll::testing::TempDir;
using kinroll::testing::write_file;

TEST(TokenTest, MissingFileGetsANewUrlSafeTokenWithMode0600) {
  TempDir dir;
  const auto path = dir.path() / "config/token";
  const auto token = load_or_create_token(path);
  EXPECT_TRUE(std::regex_match(token, std::regex("[A-Za-z0-9_-]{43}")));
  EXPECT_EQ(read_file(path), token + "\n");
  EXPECT_EQ(file_mode(path), 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config/token.token.tmp"));
  EXPECT_EQ(load_or_create_token(path), token);
  EXPECT_NE(load_or_create_token(dir.path() / "other/token"), token);
}

TEST(TokenTest, ExistingTokenIsTrimmedAndTheFileLeftAsItWas) {
  TempDir dir;
  const auto path = dir.path() / "token";
  write_file(path, "  secret-token \n\n\n");
  chmod(path.c_str(), 0644);
  EXPECT_EQ(load_or_create_token(path), "secret-token");
  EXPECT_EQ(read_file(path), "  secret-token \n\n\n");
  EXPECT_EQ(file_mode(path), 0644u);
}

TEST(TokenTest, WhiteSpaceOrInvalidUtf8IsReplacedByANewToken) {
  for (const std::string& content : {std::string(" \n\t "), std::string("\xff\xfe token")}) {
    TempDir dir;
    const auto path = dir.path() / "token";
    write_file(path, content);
    const auto token = load_or_create_token(path);
    EXPECT_EQ(token.size(), 43u);
    EXPECT_EQ(read_file(path), token + "\n");
  }
}

TEST(TokenTest, DirectoryInPlaceOfTheFileFailsOnTheRename) {
  TempDir dir;
  const auto path = dir.path() / "token";
  std::filesystem::create_directories(path / "inner");
  try {
    load_or_create_token(path);
    FAIL() << "must fail";
  } catch (...) {
    const auto messages = platform::chain_messages(std::current_exception());
    ASSERT_EQ(messages.size(), 2u) << messages[0];
    EXPECT_EQ(messages[0],
              "renaming " + (dir.path() / "token.token.tmp").string() + " -> " + path.string());
    EXPECT_EQ(messages[1], "Is a directory");
  }
  EXPECT_TRUE(std::filesystem::is_directory(path / "inner"));
}

// What sits at the token path, or at its temporary path, before start-up loads the token.
// Every case has a bystander file beside it that must come through untouched.
struct TokenFileCase {
  const char* name;
  std::function<void(const std::filesystem::path& token_path)> plant;
  std::optional<std::string> kept;  // the token read from the file; nothing: a new one
};

// ctest shows the case by its name.
void PrintTo(const TokenFileCase& token_case, std::ostream* out) {
  *out << token_case.name;
}

std::filesystem::path bystander_of(const std::filesystem::path& token_path) {
  return token_path.parent_path() / "bystander";
}

std::filesystem::path temporary_of(const std::filesystem::path& token_path) {
  return token_path.parent_path() / "token.token.tmp";
}

class TokenFileTest : public ::testing::TestWithParam<TokenFileCase> {};

TEST_P(TokenFileTest, LoadsOnlyAReadableTokenAndWritesOnlyTheTokenFile) {
  TempDir dir;
  const auto path = dir.path() / "token";
  write_file(bystander_of(path), "bystander\n");
  chmod(bystander_of(path).c_str(), 0644);
  GetParam().plant(path);
  const auto before = GetParam().kept ? std::optional(read_file(path)) : std::nullopt;

  const auto token = load_or_create_token(path);

  if (GetParam().kept) {
    EXPECT_EQ(token, *GetParam().kept);
    EXPECT_EQ(read_file(path), *before);
  } else {
    EXPECT_TRUE(std::regex_match(token, std::regex("[A-Za-z0-9_-]{43}"))) << token;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
    EXPECT_EQ(read_file(path), token + "\n");
    EXPECT_EQ(file_mode(path), 0600u);
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary_of(path))));
  EXPECT_EQ(read_file(bystander_of(path)), "bystander\n");
  EXPECT_EQ(file_mode(bystander_of(path)), 0644u);
}

INSTANTIATE_TEST_SUITE_P(
    TokenFiles, TokenFileTest,
    ::testing::Values(
        TokenFileCase{"UnicodeSpaceAroundTheToken",
                      [](const auto& path) {
                        write_file(path, "\u3000\u00a0 tok-en\u2028\xc2\x85\u202f\n\n");
                      },
                      "tok-en"},
        TokenFileCase{"ZeroWidthSpaceIsPartOfTheToken",
                      [](const auto& path) { write_file(path, "\u200btoken\u200b\n"); },
                      "\u200btoken\u200b"},
        TokenFileCase{"OnlyUnicodeSpace",
                      [](const auto& path) { write_file(path, "\u2003\u3000\n"); }, std::nullopt},
        TokenFileCase{
            "SymlinkToARegularFile",
            [](const auto& path) { std::filesystem::create_symlink(bystander_of(path), path); },
            "bystander"},
        TokenFileCase{"Fifo", [](const auto& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
                      std::nullopt},
        TokenFileCase{"SymlinkToDevZero",
                      [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); },
                      std::nullopt},
        TokenFileCase{"LargerThanAnyTokenFile",
                      [](const auto& path) { write_file(path, std::string(70000, ' ') + "x"); },
                      std::nullopt},
        TokenFileCase{"SymlinkAtTheTemporaryPath",
                      [](const auto& path) {
                        std::filesystem::create_symlink(bystander_of(path), temporary_of(path));
                      },
                      std::nullopt},
        TokenFileCase{"HardLinkAtTheTemporaryPath",
                      [](const auto& path) {
                        std::filesystem::create_hard_link(bystander_of(path), temporary_of(path));
                      },
                      std::nullopt}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace kinroll
