// The port file at start-up: replaced atomically, skipped without a runtime directory, and a
// fatal start-up error when it cannot be written.

#include <gtest/gtest.h>

#include "carddav_fixture.hpp"

namespace kinroll::testing {
namespace {

// The test home has its own "runtime" directory, so the port file ends up inside the temporary
// home.
std::filesystem::path port_file_in(const std::filesystem::path& home) {
  return home / "runtime/quorvel/contacts.port";
}

TEST(CardDavPortFileTest, StalePortFileIsReplaced) {
  ServiceHarness harness([](const std::filesystem::path& home) {
    std::filesystem::create_directories(port_file_in(home).parent_path());
    write_file(port_file_in(home), "1\n");
    // Mode 0644 differs from the 0600 expected below, so rewriting the old file in place and
    // keeping its mode would fail the test.
    std::filesystem::permissions(port_file_in(home), std::filesystem::perms(0644));
  });
  const CardDavEndpoint endpoint(harness);
  EXPECT_EQ(read_file(port_file_in(harness.home().path())), std::to_string(endpoint.port) + "\n");
  EXPECT_EQ(file_mode(port_file_in(harness.home().path())), 0600u);
}

TEST(CardDavPortFileTest, WithoutARuntimeDirectoryNoPortFileIsWritten) {
  ServiceHarness harness({}, {{"XDG_RUNTIME_DIR", ""}});
  // Without this wait the check below could pass simply because the daemon had not got that far
  // yet.
  EXPECT_TRUE(harness.daemon().wait_for_output(kCardDavListening));
  EXPECT_FALSE(std::filesystem::exists(harness.home().path() / "runtime"));
}

TEST(CardDavPortFileTest, UnwritablePortFileEndsStartUpWithItsChain) {
  const TempDir home;
  std::filesystem::create_directories(port_file_in(home.path()));  // a directory in its place
  PrivateBus bus;
  ChildProcess daemon(daemon_command(), daemon_environment(home.path(), bus.address()));
  // Waiting for the exit first means the output compared below is complete.
  EXPECT_EQ(daemon.wait_exit(), 1);
  const auto& out = daemon.output();
  EXPECT_NE(out.find("D-Bus service registered"), std::string::npos) << out;
  // Compares everything from the first "Error: " to the end, so extra output after the chain fails
  // too.
  EXPECT_EQ(out.substr(out.find("Error: ")),
            "Error: binding CardDAV listener\n\nCaused by:\n    0: writing port file " +
                port_file_in(home.path()).string() + "\n    1: Is a directory\n");
  // The temporary file beside the target must not outlive the failed replacement.
  EXPECT_FALSE(std::filesystem::exists(port_file_in(home.path()).string() + ".tmp"));
}

}  // namespace
}  // namespace kinroll::testing
