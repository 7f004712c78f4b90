// The README's commands for a running daemon, run as written in a user's session: default
// XDG directories under HOME, the session bus in DBUS_SESSION_BUS_ADDRESS.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "carddav_fixture.hpp"
#include "readme.hpp"
#include "service_fixture.hpp"

namespace kinroll::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ReadmeCommandsTest : public ::testing::Test {
 protected:
  // Empty (not absolute) XDG homes count as unset: the defaults under HOME apply.
  ReadmeCommandsTest() : harness_({}, {{"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}}) {}

  void SetUp() override {
    ASSERT_TRUE(harness_.daemon().wait_for_output(kCardDavListening)) << harness_.daemon().output();
  }

  fs::path home() const { return harness_.home().path(); }

  // Runs a README block with sh, as a user pastes it into a terminal.
  std::string run(const std::string& block) {
    EXPECT_FALSE(block.empty()) << "block missing from the README";
    auto env = daemon_environment(home(), harness_.bus().address());
    env.erase("XDG_DATA_HOME");
    env.erase("XDG_CONFIG_HOME");
    ChildProcess shell({"/bin/sh", "-e", "-c", block}, env);
    EXPECT_EQ(shell.wait_exit(30s), 0) << block << "\n" << shell.output();
    return shell.output();
  }

  ServiceHarness harness_;
};

TEST_F(ReadmeCommandsTest, BusExampleAddsAContactThatCardDavAndTheBackupShow) {
  const auto bus = run(readme_block("sh", "busctl --user introspect"));
  EXPECT_NE(bus.find("InsertRawContact"), std::string::npos) << bus;
  EXPECT_NE(bus.find("\nu 1\n"), std::string::npos) << bus;

  const auto listing = run(readme_block("sh", "port=$(cat"));
  EXPECT_NE(listing.find("<D:href>/addressbook/main/</D:href>"), std::string::npos) << listing;
  EXPECT_NE(listing.find("<D:getetag>&quot;quorvel-1-"), std::string::npos) << listing;

  run(readme_block("sh", "sqlite3 "));
  SQLite::Database backup((home() / "contacts-backup.db").string(), SQLite::OPEN_READONLY);
  SQLite::Statement names(backup, "SELECT group_concat(display_name) FROM raw_contacts");
  ASSERT_TRUE(names.executeStep());
  EXPECT_EQ(names.getColumn(0).getString(), "Ann");
}

}  // namespace
}  // namespace kinroll::testing
