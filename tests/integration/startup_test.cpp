/*
 * Starts the daemon on a usable home and checks what it logs and creates on the way up. One test
 * needs no bus and compares the order of the first log lines; the other runs it under several
 * umasks on a private bus until it serves, then reads the modes of its directories and files. Both
 * wait for a known output line before they look, and kill the daemon afterwards.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "carddav_fixture.hpp"
#include "daemon_process.hpp"
#include "private_bus.hpp"
#include "temp_dir.hpp"

namespace kinroll::testing {
namespace {

constexpr const char* kSchemaReady = "schema ready: change_counter = ";

// Starts the daemon without a bus; start-up runs up to the services.
class StartupTest : public ::testing::Test {
 protected:
  std::unique_ptr<ChildProcess> start(const Environment& env) {
    return std::make_unique<ChildProcess>(daemon_command(), env);
  }
  Environment env() const { return daemon_environment(home_.path(), std::nullopt); }
  std::filesystem::path data_dir() const { return home_.path() / "data/quorvel/contacts"; }
  std::filesystem::path config_dir() const { return home_.path() / "config/quorvel/contacts"; }

  TempDir home_;
};

TEST_F(StartupTest, FreshHomeLogsDirectoriesAndSchemaStateInOrder) {
  auto daemon = start(env());
  ASSERT_TRUE(daemon->wait_for_output(kSchemaReady)) << daemon->output();
  daemon->kill(SIGKILL);
  daemon->wait_exit();
  const std::string out = daemon->output();
  // The positions of the four texts in the output stand for their order in time. They are checked
  // against npos first, since comparing npos would say nothing about order.
  const auto data = out.find(" info kinroll: data dir:    " + data_dir().string());
  const auto config = out.find("kinroll: config dir:  " + config_dir().string());
  const auto runtime =
      out.find("kinroll: runtime dir: " + (home_.path() / "runtime/quorvel").string());
  const auto ready = out.find(kSchemaReady);
  ASSERT_NE(data, std::string::npos) << out;
  ASSERT_NE(config, std::string::npos) << out;
  ASSERT_NE(runtime, std::string::npos) << out;
  EXPECT_LT(data, config);
  EXPECT_LT(config, runtime);
  EXPECT_LT(runtime, ready);
  // The pattern admits a random (version 4) UUID: the third group begins with 4 and the fourth
  // with 8, 9, a or b.
  EXPECT_TRUE(std::regex_search(
      out, std::regex("schema ready: change_counter = 0, instance_uuid = "
                      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\n")))
      << out;
}

// Every directory the daemon creates is 0700 and every file it writes 0600, whatever the
// umask; directories that exist keep their mode.
class StartupUmaskTest : public StartupTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(StartupUmaskTest, NewDirectoriesAndFilesArePrivate) {
  std::filesystem::create_directories(home_.path() / "config");
  // Set explicitly because create_directories is subject to the test's own umask. 0750 differs
  // from the daemon's 0700, so a changed mode would be noticed.
  std::filesystem::permissions(home_.path() / "config", std::filesystem::perms(0750));
  std::filesystem::create_directories(home_.path() / "config/evolution/sources");
  const PrivateBus bus;
  // With sh -c, the first argument after the script becomes $0, here the daemon's path. exec
  // replaces the shell, so the signal below reaches the daemon itself.
  ChildProcess daemon({"/bin/sh", "-c", std::string("umask ") + GetParam() + " && exec \"$0\"",
                       daemon_command().front()},
                      daemon_environment(home_.path(), bus.address()));
  // Up and serving: the token is written and the database is open, with its -wal and -shm.
  ASSERT_TRUE(daemon.wait_for_output(kCardDavListening)) << daemon.output();
  const auto db = data_dir() / "contacts.db";
  // Leaves out config, which existed before the start and is checked on its own below.
  for (const auto& dir :
       {home_.path() / "runtime", home_.path() / "data", home_.path() / "data/quorvel", data_dir(),
        home_.path() / "config/quorvel", config_dir(), home_.path() / "runtime/quorvel"}) {
    EXPECT_EQ(file_mode(dir), 0700u) << dir;
  }
  EXPECT_EQ(file_mode(home_.path() / "config"), 0750u);
  // Read while the daemon still runs: SQLite removes the -wal and -shm files when the last
  // connection closes in order.
  for (const auto& file :
       {db, std::filesystem::path(db.string() + "-wal"),
        std::filesystem::path(db.string() + "-shm"), config_dir() / "token",
        data_dir() / "last-port", home_.path() / "runtime/quorvel/contacts.port"}) {
    EXPECT_EQ(file_mode(file), 0600u) << file;
  }
  daemon.kill(SIGKILL);
  daemon.wait_exit();
}

INSTANTIATE_TEST_SUITE_P(Umasks, StartupUmaskTest, ::testing::Values("000", "022", "077"),
                         [](const auto& test_case) {
                           // Gives names such as Umask022.
                           return "Umask" + std::string(test_case.param);
                         });

}  // namespace
}  // namespace kinroll::testing
