// vdirsyncer, a real CardDAV client, mirrors the address book into a folder of vCard files
// with the configuration the README gives, and follows changes made over D-Bus.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>

#include "readme.hpp"
#include "real_client.hpp"

namespace kinroll::testing {
namespace {

namespace fs = std::filesystem;

class VdirsyncerTest : public RealClientTest {
 protected:
  void SetUp() override { write_config(readme_block("ini", "[general]")); }

  void write_config(const std::string& config) {
    ASSERT_NE(config.find("[storage quorvel_contacts]"), std::string::npos) << config;
    fs::create_directories(home() / "config/vdirsyncer");
    write_file(home() / "config/vdirsyncer/config", config);
  }

  fs::path mirror() const { return home() / ".local/share/contacts/main"; }

  std::string vdirsyncer(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), "/usr/bin/vdirsyncer");
    return run_client(args, input);
  }

  // uid (from the UID line) → the bytes of each file in the mirror folder.
  std::map<std::string, std::string> mirrored() const {
    std::map<std::string, std::string> files;
    const std::regex uid_line("\r\nUID:urn:uuid:([^\r]+)\r\n");
    for (const auto& entry : fs::directory_iterator(mirror())) {
      const auto bytes = read_file(entry.path());
      EXPECT_EQ(entry.path().extension(), ".vcf");
      std::smatch match;
      EXPECT_TRUE(std::regex_search(bytes, match, uid_line)) << bytes;
      files[match[1].str()] = bytes;
    }
    return files;
  }

  std::map<fs::path, fs::file_time_type> mirror_times() const {
    std::map<fs::path, fs::file_time_type> times;
    for (const auto& entry : fs::directory_iterator(mirror())) {
      times[entry.path()] = entry.last_write_time();
    }
    return times;
  }
};

TEST_F(VdirsyncerTest, MirrorsTheAddressBookByteForByteAndFollowsChanges) {
  const auto ann = add_contact("Ann", "Lee");
  add_data(ann, "email_v2", {{"address", "ann@example.org"}});
  const auto bob = add_contact("Bob", "Ray");
  // Escapes in the vCard and in the XML, and a line long enough to be folded.
  add_data(bob, "note",
           {{"note",
             "a & b <c>; d, e\\f\nsecond line with ümlauts and more text to pass the "
             "seventy-five octet limit of one vCard line"}});
  add_data(bob, "phone_v2", {{"number", "+44 20 7946 0000"}});
  const auto cyd = add_contact("Cyd", "Moe");

  const auto discovered = vdirsyncer({"discover"}, "y\n");
  EXPECT_NE(discovered.find("  - \"main\" (\"Quorvel Contacts\")"), std::string::npos)
      << discovered;
  vdirsyncer({"sync"});
  const auto first = served();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(mirrored(), first);

  // A change of content (vdirsyncer ignores a change of REV alone, by design).
  add_data(ann, "phone_v2", {{"number", "+1 555 0100"}});
  ASSERT_EQ(outcome(call("DeleteRawContact", [&](platform::MessageWriter& w) { w.append(cyd); })),
            "ok");
  const auto followed = vdirsyncer({"sync"});
  EXPECT_NE(followed.find("Copying (updating) item urn:uuid:" + uid_of(ann)), std::string::npos)
      << followed;
  EXPECT_NE(followed.find("Deleting item urn:uuid:" + uid_of(cyd)), std::string::npos) << followed;
  const auto second = served();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_NE(second.at(uid_of(ann)).find("\r\nTEL;TYPE=VOICE:+1 555 0100\r\n"), std::string::npos);
  EXPECT_EQ(mirrored(), second);

  // Nothing changed: the listing's ETags match, so no vCard is fetched and no file written.
  const auto times = mirror_times();
  const auto idle = vdirsyncer({"-v", "debug", "sync"});
  EXPECT_NE(idle.find("PROPFIND http://127.0.0.1:"), std::string::npos) << idle;
  EXPECT_EQ(idle.find("REPORT "), std::string::npos) << idle;
  EXPECT_EQ(idle.find("Copying"), std::string::npos) << idle;
  EXPECT_EQ(idle.find("Deleting"), std::string::npos) << idle;
  EXPECT_EQ(mirror_times(), times);
  EXPECT_EQ(mirrored(), second);
}

// Discovery from each entry point a user may be given: the server root, and the well-known
// URL, which the server redirects to the root.
class VdirsyncerDiscoveryTest : public VdirsyncerTest,
                                public ::testing::WithParamInterface<const char*> {};

TEST_P(VdirsyncerDiscoveryTest, FindsTheBookAndMirrorsIt) {
  auto config = readme_block("ini", "[general]");
  const std::regex fetched_url("url\\.fetch = [^\n]*");
  config = std::regex_replace(
      config, fetched_url,
      "url = \"http://127.0.0.1:" + std::to_string(endpoint_.port) + GetParam() + "\"");
  ASSERT_NE(config.find("url = \"http://"), std::string::npos) << config;
  write_config(config);
  add_contact("Ann", "Lee");

  const auto discovered = vdirsyncer({"discover"}, "y\n");
  EXPECT_NE(discovered.find("  - \"main\" (\"Quorvel Contacts\")"), std::string::npos)
      << discovered;
  vdirsyncer({"sync"});
  EXPECT_EQ(mirrored(), served());
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, VdirsyncerDiscoveryTest,
                         ::testing::Values("/", "/.well-known/carddav"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param) == "/" ? "Root" : "WellKnown";
                         });

}  // namespace
}  // namespace kinroll::testing
