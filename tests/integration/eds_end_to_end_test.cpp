// The real desktop peer: Debian's Evolution Data Server and GNOME Keyring on a private bus,
// driven through EDS's own client library (tests/e2e/eds_client.py). EDS must find the
// address book from the daemon's source files and the password in the keyring, mirror its
// contacts and follow every change after the daemon's refresh push alone.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "bus_client.hpp"
#include "daemon_process.hpp"
#include "platform/bus_reader.hpp"
#include "platform/bus_writer.hpp"
#include "private_bus.hpp"
#include "temp_dir.hpp"

namespace kinroll::testing {
namespace {

constexpr const char* kRegistry = "/usr/libexec/evolution-source-registry";
constexpr const char* kFactory = "/usr/libexec/evolution-addressbook-factory";

bool name_has_owner(BusClient& client, const char* name) {
  auto call = client.new_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "NameHasOwner");
  platform::MessageWriter(call.get()).append(std::string(name));
  const auto reply = client.call(call);
  return reply.ok() && platform::MessageReader(reply.message.get()).read<bool>();
}

bool wait_for_name(BusClient& client, const char* name) {
  for (int i = 0; i < 300; ++i) {
    if (name_has_owner(client, name)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Every process whose environment carries `marker` (EDS spawns helpers of its own), by pid.
std::vector<pid_t> processes_marked(const std::string& marker) {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(environ)),
                           std::istreambuf_iterator<char>());
    if (text.find(marker) != std::string::npos) pids.push_back(std::stoi(name));
  }
  return pids;
}

class EdsEndToEndTest : public ::testing::Test {
 protected:
  void TearDown() override {
    processes_.clear();  // each ends its own child
    for (const auto pid : processes_marked(marker_)) ::kill(pid, SIGKILL);
  }

  ChildProcess& start(std::vector<std::string> argv) {
    processes_.push_back(std::make_unique<ChildProcess>(std::move(argv), environment_));
    return *processes_.back();
  }

  TempDir home_;
  std::string marker_ = "KINROLL_E2E_MARKER=" + home_.path().string();
  Environment environment_;
  std::vector<std::unique_ptr<ChildProcess>> processes_;
};

TEST_F(EdsEndToEndTest, EdsMirrorsTheAddressBookAndFollowsChangesByPushAlone) {
  for (const auto* binary : {kRegistry, kFactory, "/usr/bin/gnome-keyring-daemon"}) {
    ASSERT_TRUE(std::filesystem::exists(binary)) << binary << " is not installed";
  }
  PrivateBus bus;
  std::filesystem::create_directories(home_.path() / "config/evolution/sources");
  std::filesystem::create_directories(home_.path() / "runtime");
  std::filesystem::permissions(home_.path() / "runtime", std::filesystem::perms::owner_all);
  environment_ = daemon_environment(home_.path(), bus.address());
  environment_["XDG_CACHE_HOME"] = (home_.path() / "cache").string();
  environment_["GSETTINGS_BACKEND"] = "memory";
  environment_["PATH"] = "/usr/bin:/bin";
  environment_["KINROLL_E2E_MARKER"] = home_.path().string();
  BusClient client(bus.address());

  // step: a keyring whose "login" collection is created unlocked and becomes the default.
  auto& keyring = start({"/bin/sh", "-c",
                         "exec /usr/bin/gnome-keyring-daemon --foreground --unlock "
                         "--components=secrets <<EOF\nkinroll-e2e\nEOF\n"});
  ASSERT_TRUE(wait_for_name(client, "org.freedesktop.secrets")) << "keyring did not start:\n"
                                                                << keyring.output();

  // step: the daemon writes the EDS source files and stores its token in the keyring.
  auto& daemon = start(daemon_command());
  ASSERT_TRUE(daemon.wait_for_output("CardDAV listening on")) << daemon.output();
  ASSERT_NE(daemon.output().find("EDS source written: "), std::string::npos) << daemon.output();
  ASSERT_NE(daemon.output().find("Secret Service: stored token under "), std::string::npos)
      << daemon.output();

  // step: EDS's source registry and address-book factory on the same bus.
  auto& registry = start({kRegistry});
  ASSERT_TRUE(wait_for_name(client, "org.gnome.evolution.dataserver.Sources5"))
      << "source registry did not start:\n"
      << registry.output();
  auto& factory = start({kFactory});
  ASSERT_TRUE(wait_for_name(client, "org.gnome.evolution.dataserver.AddressBook10"))
      << "address-book factory did not start:\n"
      << factory.output();

  // step: EDS's client library sees the book and every change made over D-Bus.
  const std::filesystem::path script = KINROLL_SOURCE_DIR "/tests/e2e/eds_client.py";
  auto& eds_client = start({"/usr/bin/python3", script.string()});
  const auto status = eds_client.wait_exit(std::chrono::minutes(4));
  EXPECT_EQ(status, 0) << eds_client.output() << "\n--- daemon:\n"
                       << daemon.output() << "\n--- factory:\n"
                       << factory.output();
  std::cout << eds_client.output();
}

}  // namespace
}  // namespace kinroll::testing
