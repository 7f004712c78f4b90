// The real desktop peer: Debian's Evolution Data Server and GNOME Keyring on a private bus,
// driven through EDS's own client library (tests/e2e/eds_client.py). EDS must find the
// address book from the daemon's source files and the password in the keyring, mirror its
// contacts and follow every change after the daemon's refresh push alone.

#include <gtest/gtest.h>

#include <iostream>

#include "eds_desktop.hpp"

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

}  // namespace
}  // namespace kinroll::testing
