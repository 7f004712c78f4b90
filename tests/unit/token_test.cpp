#include "main/token.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
}  // namespace kinroll
