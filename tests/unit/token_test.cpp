/*
 * Checks create_token, which puts a new random token into a private file, and foreign_token_file,
 * which tells why a file at that path is not the user's own. The token is written under a
 * temporary name and renamed over the path, so an old file or link is replaced and not written
 * through. The table suite plants something at either path, asks for the verdict, creates the
 * token and then checks both the result and a bystander file. The verdict does not stop
 * create_token from replacing the file.
 */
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

TEST(TokenTest, EveryCallMakesANewUrlSafeTokenWithMode0600) {
  TempDir dir;
  // The config directory does not exist yet, so create_token has to make it, closed to other
  // users.
  const auto path = dir.path() / "config/token";
  const auto token = create_token(path);
  // 43 characters of six bits each hold 32 bytes: 256 / 6 is 42.7, rounded up, with no padding
  // sign.
  EXPECT_TRUE(std::regex_match(token, std::regex("[A-Za-z0-9_-]{43}")));
  EXPECT_EQ(read_file(path), token + "\n");
  EXPECT_EQ(file_mode(path), 0600u);
  EXPECT_EQ(file_mode(dir.path() / "config"), 0700u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config/token.token.tmp"));
  const auto next = create_token(path);
  EXPECT_NE(next, token);
  EXPECT_EQ(read_file(path), next + "\n");
}

// A file cannot be renamed over a directory, so the last step fails. The error chain gives the
// step with both paths first and the system's reason second, and the directory's content must
// survive.
TEST(TokenTest, DirectoryInPlaceOfTheFileFailsOnTheRename) {
  TempDir dir;
  const auto path = dir.path() / "token";
  std::filesystem::create_directories(path / "inner");
  EXPECT_EQ(foreign_token_file(path), "it is not a regular file");
  try {
    create_token(path);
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

// What sits at the token path, or at its temporary path, before start-up makes the token.
// Every case has a bystander file beside it that must come through untouched.
struct TokenFileCase {
  const char* name;
  std::function<void(const std::filesystem::path& token_path)> plant;
  std::optional<std::string> foreign;  // why it is not the user's own token file
  bool needs_root = false;             // to give a file to another user
};

// ctest shows the case by its name.
void PrintTo(const TokenFileCase& token_case, std::ostream* out) {
  *out << token_case.name;
}

std::filesystem::path bystander_of(const std::filesystem::path& token_path) {
  return token_path.parent_path() / "bystander";
}

// This has to match the temporary name create_token uses; otherwise the cases that plant a link
// there would pass without testing anything.
std::filesystem::path temporary_of(const std::filesystem::path& token_path) {
  return token_path.parent_path() / "token.token.tmp";
}

void plant_token(const std::filesystem::path& path, mode_t mode) {
  write_file(path, "planted-token\n");
  // The mode is set after writing because the umask could narrow the mode of a new file. ASSERT_EQ
  // leaves just this helper, not the test that called it.
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

class TokenFileTest : public ::testing::TestWithParam<TokenFileCase> {};

TEST_P(TokenFileTest, TellsWhyAFileIsForeignAndReplacesOnlyTheTokenFile) {
  if (GetParam().needs_root && geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  TempDir dir;
  const auto path = dir.path() / "token";
  write_file(bystander_of(path), "bystander\n");
  // The mode is fixed by hand so that the 0644 check at the end does not depend on the umask.
  chmod(bystander_of(path).c_str(), 0644);
  GetParam().plant(path);

  // The verdict has to be taken first, since create_token replaces the very file it is about.
  EXPECT_EQ(foreign_token_file(path), GetParam().foreign);
  const auto token = create_token(path);

  EXPECT_TRUE(std::regex_match(token, std::regex("[A-Za-z0-9_-]{43}"))) << token;
  // symlink_status does not follow links, so a link left at the path fails here even if it leads
  // to a regular file.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
  EXPECT_EQ(read_file(path), token + "\n");
  EXPECT_EQ(file_mode(path), 0600u);
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(foreign_token_file(path), std::nullopt);
  // A plain exists would follow a link and call a dangling one absent; symlink_status sees the
  // link itself.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary_of(path))));
  EXPECT_EQ(read_file(bystander_of(path)), "bystander\n");
  EXPECT_EQ(file_mode(bystander_of(path)), 0644u);
}

INSTANTIATE_TEST_SUITE_P(
    TokenFiles, TokenFileTest,
    ::testing::Values(
        TokenFileCase{"NothingThere", [](const auto&) {}, std::nullopt},
        TokenFileCase{"OwnPrivateFile", [](const auto& path) { plant_token(path, 0600); },
                      std::nullopt},
        TokenFileCase{"OwnFileReadableByOthers", [](const auto& path) { plant_token(path, 0644); },
                      std::nullopt},
        TokenFileCase{"OwnFileWritableByGroup", [](const auto& path) { plant_token(path, 0620); },
                      "it is writable by group or others"},
        TokenFileCase{"OwnFileWritableByOthers", [](const auto& path) { plant_token(path, 0602); },
                      "it is writable by group or others"},
        TokenFileCase{"FileOfAnotherUser",
                      [](const auto& path) {
                        // The file is private at first, so its owner is the one reason left to
                        // call it foreign.
                        plant_token(path, 0600);
                        ASSERT_EQ(lchown(path.c_str(), 54322, 54322), 0);
                      },
                      "it is owned by uid 54322", true},
        TokenFileCase{
            "SymlinkToAFile",
            [](const auto& path) { std::filesystem::create_symlink(bystander_of(path), path); },
            "it is a symbolic link"},
        TokenFileCase{"SymlinkToDevZero",
                      [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); },
                      "it is a symbolic link"},
        TokenFileCase{"Fifo", [](const auto& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
                      "it is not a regular file"},
        TokenFileCase{"SymlinkAtTheTemporaryPath",
                      [](const auto& path) {
                        // Opening this path for writing would follow the link and overwrite the
                        // bystander.
                        std::filesystem::create_symlink(bystander_of(path), temporary_of(path));
                      },
                      std::nullopt},
        TokenFileCase{"HardLinkAtTheTemporaryPath",
                      [](const auto& path) {
                        // A hard link is the bystander itself under a second name, so writing to
                        // it or changing its mode would show in the bystander. create_token has to
                        // put a new file there.
                        std::filesystem::create_hard_link(bystander_of(path), temporary_of(path));
                      },
                      std::nullopt}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace kinroll
