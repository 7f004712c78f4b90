// The installed daemon: files that name the install prefix, a systemd unit that systemd
// accepts, and activation of the daemon by the first call on a bus that knows the prefix.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "bus_client.hpp"
#include "daemon_process.hpp"
#include "platform/bus_reader.hpp"
#include "platform/bus_writer.hpp"
#include "private_bus.hpp"
#include "temp_dir.hpp"

namespace kinroll::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Serves as bus name and as interface name; the object path is the same name written with slashes.
constexpr const char* kName = "org.quorvel.Contacts1";

// A call to a name nobody owns makes the bus start the service listed for it. This helper
// therefore both activates the daemon and, later on, checks that it answers.
BusClient::Reply query_contacts(BusClient& client) {
  auto call = client.new_call(kName, "/org/quorvel/Contacts1", kName, "QueryContacts");
  platform::MessageWriter(call.get()).append("");
  // Activation includes the daemon's whole start-up.
  return client.call(call, 30s);
}

// Asks the bus itself and not the service, so the question does not start the daemon. A name
// without an owner is answered with an error, which becomes 0 here.
std::uint32_t owner_pid(BusClient& client) {
  auto call = client.new_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "GetConnectionUnixProcessID");
  platform::MessageWriter(call.get()).append(kName);
  auto reply = client.call(call);
  if (!reply.ok()) return 0;
  return platform::MessageReader(reply.message.get()).read<std::uint32_t>();
}

// Ends a process this test did not start itself (the bus started it) by its pid.
bool terminate(pid_t pid) {
  ::kill(pid, SIGTERM);
  // Up to 100 looks, 50 ms apart, give the process about five seconds to end before it is killed.
  for (int i = 0; i < 100; ++i) {
    // Signal 0 delivers nothing and only checks that the pid exists; the call fails once the
    // process has ended and been reaped.
    if (::kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(50ms);
  }
  ::kill(pid, SIGKILL);
  // False means that SIGTERM was not enough, even though SIGKILL has been sent since.
  return false;
}

// Installs the build tree into a temporary prefix of its own for each test, so the project has to
// be built before these tests run.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ChildProcess install(
        {KINROLL_CMAKE, "--install", KINROLL_BUILD_DIR, "--prefix", prefix_.path().string()},
        {{"PATH", "/usr/bin:/bin"}});
    // A fatal failure in SetUp keeps the test body from running, so no test works on a
    // half-installed prefix.
    ASSERT_EQ(install.wait_exit(60s), 0) << install.output();
  }

  fs::path binary() const { return prefix_.path() / "bin/kinroll"; }

  // Has to last for the whole test, as the bus reads its service files here and starts the binary
  // from here.
  TempDir prefix_;
};

TEST_F(InstallTest, ServiceFileAndUserUnitNameTheInstalledBinary) {
  EXPECT_EQ(file_mode(binary()), 0755u);
  // The path in Exec depends on the prefix, so it is built from binary(). Name and SystemdService
  // have to agree with BusName and the file name of the unit checked below.
  EXPECT_EQ(read_file(prefix_.path() / "share/dbus-1/services/org.quorvel.Contacts1.service"),
            "[D-BUS Service]\n"
            "Name=org.quorvel.Contacts1\n"
            "Exec=" +
                binary().string() +
                "\n"
                "SystemdService=kinroll.service\n");
  const auto unit = prefix_.path() / "lib/systemd/user/kinroll.service";
  // With Type=dbus, systemd regards the service as started once BusName is taken, so that line
  // must carry the very name the daemon registers.
  EXPECT_EQ(read_file(unit),
            "[Unit]\n"
            "Description=Quorvel Contacts address book daemon\n"
            "Documentation=man:kinroll(1)\n"
            "\n"
            "[Service]\n"
            "Type=dbus\n"
            "BusName=org.quorvel.Contacts1\n"
            "ExecStart=" +
                binary().string() +
                "\n"
                "Restart=on-failure\n"
                "\n"
                "[Install]\n"
                "WantedBy=default.target\n");

  // systemd's own reading of the unit: it prints every key it cannot parse, and a
  // documentation page that man cannot find among the installed ones.
  TempDir runtime;
  // MANPATH leads man to the pages under the prefix, where the unit's man:kinroll(1) has to be
  // found.
  ChildProcess verify({"/usr/bin/systemd-analyze", "--user", "verify", unit.string()},
                      {{"PATH", "/usr/bin:/bin"},
                       {"XDG_RUNTIME_DIR", runtime.path().string()},
                       {"MANPATH", (prefix_.path() / "share/man").string()}});
  EXPECT_EQ(verify.wait_exit(30s), 0);
  // Status 0 is not enough: a mere warning must fail the test too.
  EXPECT_EQ(verify.output(), "");
}

TEST_F(InstallTest, BothProgramsAreInstalledWithTheirManPages) {
  for (const auto& [program, name_line] :
       {std::pair{"kinroll", "kinroll - the Quorvel Contacts address-book daemon"},
        std::pair{"kinrollctl",
                  "kinrollctl - import, export, search and edit the Quorvel address book"}}) {
    EXPECT_EQ(file_mode(prefix_.path() / "bin" / program), 0755u) << program;
    const auto page = read_file(prefix_.path() / "share/man/man1" / (std::string(program) + ".1"));
    // The .TH line is the title of a man page and carries the program's name and section 1.
    EXPECT_NE(page.find(".TH \"" + std::string(program) + "\" \"1\""), std::string::npos)
        << page.substr(0, 400);
    EXPECT_NE(page.find(name_line), std::string::npos) << program;
  }
}

// Outside /usr, zsh's place is site-functions; the package's (under /usr) is checked by the
// package test.
TEST_F(InstallTest, ShellCompletionIsInstalledWhereEachShellLooksForIt) {
  const fs::path sources = fs::path(KINROLL_SOURCE_DIR) / "data/completion";
  for (const auto& [installed, source] :
       {std::pair{"share/bash-completion/completions/kinrollctl", "kinrollctl.bash"},
        std::pair{"share/zsh/site-functions/_kinrollctl", "_kinrollctl"},
        std::pair{"share/fish/vendor_completions.d/kinrollctl.fish", "kinrollctl.fish"}}) {
    // Checked before reading, so that a file that was not installed is reported by its path.
    ASSERT_TRUE(fs::exists(prefix_.path() / installed)) << installed;
    EXPECT_EQ(read_file(prefix_.path() / installed), read_file(sources / source)) << installed;
  }
}

TEST_F(InstallTest, FirstCallStartsTheDaemonAndASecondDaemonFindsTheNameTaken) {
  TempDir home;
  // The bus hands its environment to the services it starts, as a desktop session's bus does.
  PrivateBus bus(prefix_.path() / "share/dbus-1/services",
                 daemon_environment(home.path(), std::nullopt));
  BusClient client(bus.address());
  // Without this check, a daemon that was already running could answer, and the call below would
  // prove nothing about activation.
  ASSERT_EQ(owner_pid(client), 0u) << "nothing owns the name before the first call";

  const auto first = query_contacts(client);
  ASSERT_TRUE(first.ok()) << first.error_name << ": " << first.error_message << "\n"
                          << bus.process().output();
  const pid_t pid = static_cast<pid_t>(owner_pid(client));
  ASSERT_GT(pid, 0);
  // This link in /proc points to the file the process runs, which shows that the bus started the
  // installed binary and not the one in the build tree.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), binary());
  // The database lies in the home given to the bus, so the daemon did receive the bus's
  // environment.
  EXPECT_TRUE(fs::exists(home.path() / "data/quorvel/contacts/contacts.db"));

  TempDir other_home;
  // Started directly and not by the bus, with a home of its own, so that only the name is
  // contested.
  ChildProcess second({binary().string()}, daemon_environment(other_home.path(), bus.address()));
  EXPECT_EQ(second.wait_exit(), 1);
  const auto& out = second.output();
  EXPECT_EQ(out.substr(out.find("Error: ")),
            "Error: registering D-Bus service\n\nCaused by:\n    File exists\n");
  // The daemon that lost the name must leave no port file behind for clients to find.
  EXPECT_FALSE(fs::exists(other_home.path() / "runtime/quorvel/contacts.port"));

  EXPECT_TRUE(query_contacts(client).ok()) << "the activated daemon keeps serving";
  // A successful query alone would not show that the first daemon survived, because the call would
  // activate a new one; the unchanged pid does.
  EXPECT_EQ(owner_pid(client), static_cast<std::uint32_t>(pid));
  // The bus started this daemon, so no ChildProcess holds it and the test has to end it by pid,
  // which also shows that it heeds SIGTERM.
  EXPECT_TRUE(terminate(pid));
}

}  // namespace
}  // namespace kinroll::testing
