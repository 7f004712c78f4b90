// What the daemon and kinrollctl say about themselves: --version, --help, and a wrong option.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon_process.hpp"
#include "temp_dir.hpp"

namespace kinroll::testing {
namespace {

// The status is optional because wait_exit() can return without one; comparing it with a number
// then fails.
struct Answer {
  std::optional<int> status;
  std::string output;
};

// The environment is built on the temporary home, so paths in the output can be predicted from it,
// and it gets no bus address. The output is read after the wait for the exit, when the program has
// had its say.
Answer run(std::vector<std::string> argv, const TempDir& home) {
  ChildProcess child(std::move(argv), daemon_environment(home.path(), std::nullopt));
  const auto status = child.wait_exit();
  return {status, child.output()};
}

TEST(CommandLineTest, BothProgramsPrintTheProjectVersion) {
  TempDir home;
  // Compares the whole output, so an extra line or a warning would fail the test too.
  EXPECT_EQ(run({KINROLL_BINARY, "--version"}, home).output,
            std::string("kinroll ") + KINROLL_VERSION + "\n");
  EXPECT_EQ(run({KINROLLCTL_BINARY, "--version"}, home).output,
            std::string("kinrollctl ") + KINROLL_VERSION + "\n");
}

TEST(CommandLineTest, DaemonHelpSaysWhatItIsAndWhereTheCallersFilesAre) {
  TempDir home;
  const auto help = run({KINROLL_BINARY, "--help"}, home);
  EXPECT_EQ(help.status, 0);
  const auto& text = help.output;
  // Position 0 means that the text starts with this sentence.
  EXPECT_EQ(text.find("kinroll: the Quorvel Contacts daemon."), 0u) << text;
  const auto root = home.path().string();
  // Each entry includes its indentation and newline, which pins the full line. The last one is
  // wrapped in std::string because the braced list needs elements of a single type. It expects no
  // region, as the environment sets none of the three locale variables.
  for (const std::string& line : {
           "  address book:       " + root + "/data/quorvel/contacts/contacts.db\n",
           "  CardDAV token:      " + root + "/config/quorvel/contacts/token\n",
           "  CardDAV port:       " + root + "/runtime/quorvel/contacts.port\n",
           "  port of last run:   " + root + "/data/quorvel/contacts/last-port\n",
           "  EDS source files:   " + root + "/config/evolution/sources/quorvel-contacts*.source\n",
           "  phone region:       " + root + "/config/quorvel/contacts/phone-region\n",
           std::string("Phone numbers without a country code are read as numbers of:\n"
                       "  none (no LC_ALL, LC_TELEPHONE or LANG)\n"),
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  }
  // With no setting made, the help must not call the book read-only.
  EXPECT_EQ(text.find("read-only over CardDAV"), std::string::npos) << text;
  // Asking for help starts nothing: no directory was made.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "data"));

  const auto region_file = home.path() / "config/quorvel/contacts/phone-region";
  // The file holds lower case and a newline, while the help shows FR: the value is trimmed and put
  // in upper case. The file also supplies a region where the run before had none.
  write_file(region_file, "fr\n");
  EXPECT_NE(run({KINROLL_BINARY, "--help"}, home)
                .output.find("  FR (from " + region_file.string() + ")\n"),
            std::string::npos);
}

TEST(CommandLineTest, DaemonRefusesAnUnknownOptionWithStatusTwo) {
  TempDir home;
  const auto answer = run({KINROLL_BINARY, "--frobnicate"}, home);
  EXPECT_EQ(answer.status, 2);
  // The message must repeat the rejected option and point to --help.
  EXPECT_NE(answer.output.find("--frobnicate"), std::string::npos) << answer.output;
  EXPECT_NE(answer.output.find("--help"), std::string::npos) << answer.output;
  // The option is refused before the daemon creates its data directory.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "data"));
}

}  // namespace
}  // namespace kinroll::testing
