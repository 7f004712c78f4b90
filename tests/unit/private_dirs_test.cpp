/*
 * Creates nested directories under several process umasks and checks that new ones are private
 * while existing ones are left alone, then checks the error for a file in the way.
 */
#include "platform/private_dirs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/error_chain.hpp"
#include "temp_dir.hpp"

namespace kinroll::platform {
namespace {

using kinroll::testing::file_mode;
using kinroll::testing::TempDir;
using kinroll::testing::write_file;

// Restores the test process's umask when it goes.
class Umask {
 public:
  explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
  ~Umask() { ::umask(previous_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t previous_;
};

class PrivateDirsTest : public ::testing::TestWithParam<mode_t> {};

TEST_P(PrivateDirsTest, EveryMissingComponentIsMadeWithMode0700AndExistingOnesKeepTheirs) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "kept");
  // Set explicitly, so that the starting mode does not depend on the runner's umask.
  std::filesystem::permissions(dir.path() / "kept", std::filesystem::perms(0755));
  {
    // The mask applies only to the calls under test and is restored before the modes are read.
    const Umask umask(GetParam());
    create_private_dirs(dir.path() / "kept/a/b/c");
    create_private_dirs(dir.path() / "kept/a/b/c");  // all there: nothing to do
  }
  EXPECT_EQ(file_mode(dir.path() / "kept"), 0755u);
  EXPECT_EQ(file_mode(dir.path() / "kept/a"), 0700u);
  EXPECT_EQ(file_mode(dir.path() / "kept/a/b"), 0700u);
  EXPECT_EQ(file_mode(dir.path() / "kept/a/b/c"), 0700u);
}

// Mask 0277 is the hard case: it takes the owner's write bit, so mkdir with 0700 alone would leave
// 0500, and an ordinary user could not create the next level inside. The name spells the mask's
// octal digits: 0277 gives 2, 7 and 7, so "Umask0277".
INSTANTIATE_TEST_SUITE_P(Umasks, PrivateDirsTest, ::testing::Values(0000, 0022, 0077, 0277),
                         [](const auto& test_case) {
                           return "Umask0" + std::to_string(test_case.param >> 6) +
                                  std::to_string((test_case.param >> 3) & 7) +
                                  std::to_string(test_case.param & 7);
                         });

TEST(PrivateDirsFailureTest, AFileOnThePathIsNotADirectory) {
  TempDir dir;
  write_file(dir.path() / "file", "x");
  // The file is once the last component and once a parent of it; both give the same single
  // message.
  for (const auto& path : {dir.path() / "file", dir.path() / "file/below"}) {
    try {
      create_private_dirs(path);
      FAIL() << "must fail for " << path;
    } catch (...) {
      EXPECT_EQ(chain_messages(std::current_exception()),
                std::vector<std::string>{"Not a directory"});
    }
  }
}

}  // namespace
}  // namespace kinroll::platform
