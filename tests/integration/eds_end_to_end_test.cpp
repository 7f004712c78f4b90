// The real desktop peer: Debian's Evolution Data Server and GNOME Keyring on a private bus,
// driven through EDS's own client library (tests/e2e/eds_client.py). EDS must find the
// address book from the daemon's source files and the password in the keyring, mirror its
// contacts and follow every change after the daemon's refresh push alone.

#include <gtest/gtest.h>

#include <iostream>
#include <optional>

#include "eds_desktop.hpp"
#include "http_client.hpp"

namespace kinroll::testing {
namespace {

TEST(EdsEndToEndTest, EdsMirrorsTheAddressBookAndFollowsChangesByPushAlone) {
  EdsDesktop desktop;
  const auto& log = desktop.daemon().output();
  ASSERT_NE(log.find("EDS source written: "), std::string::npos) << log;
  ASSERT_NE(log.find("Secret Service: stored token under \"org.gnome.Evolution.Data.Source\""),
            std::string::npos)
      << log;

  auto client = desktop.start({"/usr/bin/python3", eds_client_script().string()});
  EXPECT_EQ(client->wait_exit(std::chrono::minutes(4)), 0)
      << client->output() << "\n--- daemon:\n"
      << desktop.daemon().output() << "\n--- factory:\n"
      << desktop.factory().output();
  std::cout << client->output();
}

// Each restart makes a new token. The first keeps the port; before the second another
// listener takes the old port. With the book held open, EDS must follow the changes made
// after each restart, never asking the user (tests/e2e/eds_restart_client.py).
TEST(EdsEndToEndTest, EdsFollowsEveryNewTokenAcrossRestartsWithTheBookHeldOpen) {
  EdsDesktop desktop;
  const TempDir signals;
  const auto port_file = desktop.home() / "runtime/quorvel/contacts.port";
  const auto token_file = desktop.home() / "config/quorvel/contacts/token";
  auto client = desktop.start(
      {"/usr/bin/python3", (eds_client_script().parent_path() / "eds_restart_client.py").string(),
       signals.path().string()});
  const auto outputs = [&] {
    return client->output() + "\n--- daemon:\n" + desktop.daemon().output() + "\n--- factory:\n" +
           desktop.factory().output();
  };
  std::optional<platform::UniqueFd> other_listener;
  for (int number = 1; number <= 2; ++number) {
    const auto waiting = "waiting for restart " + std::to_string(number);
    ASSERT_TRUE(client->wait_for_output(waiting, std::chrono::minutes(3))) << outputs();
    const auto old_port = read_file(port_file);
    const auto old_token = read_file(token_file);
    desktop.stop_daemon();
    if (number == 2) other_listener = listen_on(static_cast<std::uint16_t>(std::stoi(old_port)));
    desktop.start_daemon();
    EXPECT_EQ(read_file(port_file) == old_port, number == 1) << old_port;
    EXPECT_NE(read_file(token_file), old_token);
    write_file(signals.path() / ("restarted-" + std::to_string(number)), "");
  }
  EXPECT_EQ(client->wait_exit(std::chrono::minutes(4)), 0) << outputs();
  std::cout << client->output();
}

}  // namespace
}  // namespace kinroll::testing
