// One daemon per data directory: a second daemon on the same home, even on another session bus,
// waits for the first; while the first runs it gives up having touched nothing, and once the
// first has shut down it takes over.

#include "main/data_dir_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "carddav_fixture.hpp"

namespace kinroll::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class DataDirLockTest : public ServiceTest {
 protected:
  // EDS is installed, so that the daemon writes its source files.
  DataDirLockTest()
      : ServiceTest([](const fs::path& home) { fs::create_directories(sources_dir(home)); }) {}

  static fs::path sources_dir(const fs::path& home) { return home / "config/evolution/sources"; }
  fs::path home() const { return harness_.home().path(); }
  fs::path lock_file() const { return home() / "data/quorvel/contacts/contacts.lock"; }

  // What a second daemon would rewrite: the token, the port files and the EDS source files.
  std::map<fs::path, std::string> written_files() const {
    std::map<fs::path, std::string> files;
    for (const auto& path :
         {home() / "config/quorvel/contacts/token", home() / "runtime/quorvel/contacts.port",
          home() / "data/quorvel/contacts/last-port"}) {
      files[path] = read_file(path);
    }
    for (const auto& entry : fs::directory_iterator(sources_dir(home()))) {
      files[entry.path()] = read_file(entry.path());
    }
    return files;
  }

  std::unique_ptr<ChildProcess> start_second(const PrivateBus& bus) const {
    return std::make_unique<ChildProcess>(daemon_command(),
                                          daemon_environment(home(), bus.address()));
  }

  const CardDavEndpoint endpoint_{harness_};
};

TEST_F(DataDirLockTest, ASecondDaemonGivesUpHavingTouchedNothing) {
  const auto before = written_files();
  ASSERT_EQ(before.size(), 5u) << "token, two port files and two EDS source files";
  const auto pid = std::to_string(harness_.daemon().pid());

  PrivateBus other_bus;
  const auto start = Clock::now();
  auto second = start_second(other_bus);
  const auto status = second->wait_exit(DataDirLock::kWait + 5s);
  const auto waited = Clock::now() - start;
  EXPECT_EQ(status, 1) << second->output();
  EXPECT_GE(waited, DataDirLock::kWait);
  const auto& out = second->output();
  EXPECT_EQ(out.substr(std::min(out.find("Error: "), out.size())),
            "Error: locking " + lock_file().string() + "\n\nCaused by:\n    another kinroll (pid " +
                pid + ") holds it; gave up after 5 s\n");
  EXPECT_EQ(written_files(), before);
  ASSERT_TRUE(fs::exists(lock_file()));
  EXPECT_EQ(read_file(lock_file()), pid + "\n");
  EXPECT_EQ(file_mode(lock_file()), 0600u);
  EXPECT_EQ(outcome(call("QueryContacts", [](platform::MessageWriter& w) { w.append(""); })), "ok")
      << "the first daemon keeps serving";
}

TEST_F(DataDirLockTest, ASecondDaemonTakesOverOnceTheFirstHasShutDown) {
  PrivateBus other_bus;
  auto second = start_second(other_bus);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(second->output().find("schema ready"), std::string::npos)
      << "the second daemon waits before it opens the database";

  harness_.daemon().kill(SIGTERM);
  EXPECT_EQ(harness_.daemon().wait_exit(), 0);
  ASSERT_TRUE(second->wait_for_output(kCardDavListening, DataDirLock::kWait + 10s))
      << second->output();
  EXPECT_EQ(read_file(lock_file()), std::to_string(second->pid()) + "\n");
  second->kill(SIGTERM);
  EXPECT_EQ(second->wait_exit(), 0);
}

}  // namespace
}  // namespace kinroll::testing
