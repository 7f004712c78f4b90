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
  EXPECT_TRUE(std::regex_search(
      out, std::regex("schema ready: change_counter = 0, instance_uuid = "
                      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\n")))
      << out;
}

TEST_F(StartupTest, NewDirectoriesAndDatabaseFilesArePrivateUnderUmask022) {
  // An existing directory keeps its mode; parents the daemon creates get the default one.
  std::filesystem::create_directories(config_dir());
  std::filesystem::permissions(config_dir(), std::filesystem::perms(0750));
  const PrivateBus bus;
  ChildProcess daemon({"/bin/sh", "-c", "umask 022 && exec \"$0\"", daemon_command().front()},
                      daemon_environment(home_.path(), bus.address()));
  // Up and serving: the token is written and the database is open, with its -wal and -shm.
  ASSERT_TRUE(daemon.wait_for_output(kCardDavListening)) << daemon.output();
  const auto db = data_dir() / "contacts.db";
  EXPECT_EQ(file_mode(data_dir()), 0700u);
  EXPECT_EQ(file_mode(data_dir().parent_path()), 0755u);
  EXPECT_EQ(file_mode(home_.path() / "data"), 0755u);
  EXPECT_EQ(file_mode(config_dir()), 0750u);
  EXPECT_EQ(file_mode(db), 0600u);
  EXPECT_EQ(file_mode(db.string() + "-wal"), 0600u);
  EXPECT_EQ(file_mode(db.string() + "-shm"), 0600u);
  EXPECT_EQ(file_mode(config_dir() / "token"), 0600u);
  daemon.kill(SIGKILL);
  daemon.wait_exit();
}

}  // namespace
}  // namespace kinroll::testing
