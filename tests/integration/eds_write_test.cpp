// The desktop writes to the book: the real Evolution Data Server, driven through its own client
// library (tests/e2e/eds_write_client.py), adds, modifies and removes contacts, and each write
// shows on D-Bus with every field; a contact with Evolution's own fields, categories and a
// photo comes back from the daemon to EDS with all of them.

#include <gtest/gtest.h>

#include <iostream>

#include "eds_desktop.hpp"

namespace kinroll::testing {
namespace {

TEST(EdsWriteTest, EdsAddsModifiesAndRemovesContactsAndGetsBackEveryField) {
  EdsDesktop desktop;
  auto client = desktop.start(
      {"/usr/bin/python3", (eds_client_script().parent_path() / "eds_write_client.py").string()});
  EXPECT_EQ(client->wait_exit(std::chrono::minutes(4)), 0)
      << client->output() << "\n--- daemon:\n"
      << desktop.daemon().output() << "\n--- factory:\n"
      << desktop.factory().output();
  std::cout << client->output();
}

}  // namespace
}  // namespace kinroll::testing
