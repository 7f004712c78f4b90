// syncevolution, a real CardDAV client, configured and run as the README says: it discovers
// the address book from the well-known URL and reads every contact as the server serves it.

#include <gtest/gtest.h>

#include "readme.hpp"
#include "real_client.hpp"

namespace kinroll::testing {
namespace {

class SyncevolutionTest : public RealClientTest {};

TEST_F(SyncevolutionTest, DiscoversTheBookFromTheWellKnownUrlAndReadsEveryContact) {
  const auto ann = add_contact("Ann", "Lee");
  add_contact("Bob", "Ray");

  const auto configure = readme_block("sh", "syncevolution --configure");
  ASSERT_NE(configure.find("target-config@quorvel"), std::string::npos) << configure;
  run_shell(configure);
  const auto read = readme_block("sh", "QUORVEL_TOKEN=");
  ASSERT_NE(read.find("/.well-known/carddav"), std::string::npos) << read;

  // The same command, asked for the address books it finds from there.
  auto listing = read;
  listing.replace(listing.find("--export -"), 10, "--print-databases");
  const auto databases = run_shell(listing);
  const auto book = "http://127.0.0.1:" + std::to_string(endpoint_.port) + "/addressbook/main/";
  // The book takes writes: no <read-only> mark.
  EXPECT_NE(databases.find("   Quorvel Contacts (" + book + ") <default>\n"), std::string::npos)
      << databases;

  const auto exported = run_shell(read);
  EXPECT_NE(exported.find("final URL path /addressbook/main/"), std::string::npos) << exported;
  const auto expected = served();
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(vcards_in(exported), expected);
  EXPECT_NE(expected.at(uid_of(ann)).find("\r\nFN:Ann Lee\r\n"), std::string::npos);
}

}  // namespace
}  // namespace kinroll::testing
