// vdirsyncer keeps the address book and a folder of vCard files (its own filesystem storage) in
// step both ways: what is created, changed or deleted on either side reaches the other, a
// conflict goes the way the pair's conflict_resolution says, and the sync after the one that
// settles the two sends nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "readme.hpp"
#include "real_client.hpp"

namespace kinroll::testing {
namespace {

namespace fs = std::filesystem;

class VdirsyncerTwoWayTest : public RealClientTest {
 protected:
  void SetUp() override { write_config("a wins"); }
  void TearDown() override {
    if (HasFailure()) std::cerr << "vdirsyncer:\n" << syncs_;
    RealClientTest::TearDown();
  }

  // The README's configuration with both sides writable.
  void write_config(const std::string& resolution) {
    auto config = readme_block("ini", "[general]");
    const auto read_only = config.find("read_only = true\n");
    ASSERT_NE(read_only, std::string::npos) << config;
    config.erase(read_only, std::string("read_only = true\n").size());
    config = std::regex_replace(config, std::regex("conflict_resolution = \"[^\"]*\""),
                                "conflict_resolution = \"" + resolution + "\"");
    ASSERT_NE(config.find("conflict_resolution = \"" + resolution + "\""), std::string::npos);
    fs::create_directories(home() / "config/vdirsyncer");
    write_file(home() / "config/vdirsyncer/config", config);
  }

  fs::path folder() const { return home() / ".local/share/contacts/main"; }

  // A sync, with the requests vdirsyncer logs at debug level.
  std::string sync() {
    const auto output = run_client({"/usr/bin/vdirsyncer", "-v", "debug", "sync"});
    syncs_ += "--- sync\n" + output;
    return output;
  }

  // "METHOD path header..." for each PUT and DELETE of `output`, with the headers a write's
  // preconditions and media type are in.
  static std::vector<std::string> writes(const std::string& output) {
    std::vector<std::string> found;
    const std::regex request(
        "debug: (PUT|DELETE) http://127\\.0\\.0\\.1:[0-9]+(/[^\n]*)\n"
        "debug: ([^\n]*)\n");
    const std::regex header("'(If-Match|If-None-Match|Content-Type)': '([^']*)'");
    for (std::sregex_iterator it(output.begin(), output.end(), request), end; it != end; ++it) {
      std::string line = (*it)[1].str() + " " + (*it)[2].str();
      const auto headers = (*it)[3].str();
      for (std::sregex_iterator h(headers.begin(), headers.end(), header); h != end; ++h) {
        line += " " + (*h)[1].str() + "=" + (*h)[2].str();
      }
      found.push_back(line);
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // Every file of the folder, and every card GET serves, each list sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> texts;
    for (const auto& entry : fs::directory_iterator(folder())) {
      EXPECT_EQ(entry.path().extension(), ".vcf");
      texts.push_back(read_file(entry.path()));
    }
    std::sort(texts.begin(), texts.end());
    return texts;
  }
  std::vector<std::string> served_cards() {
    std::vector<std::string> texts;
    for (auto& [name, card] : served()) texts.push_back(card);
    std::sort(texts.begin(), texts.end());
    return texts;
  }

  // The folder's file whose card has `line`.
  fs::path file_with(const std::string& line) const {
    for (const auto& entry : fs::directory_iterator(folder())) {
      if (read_file(entry.path()).find("\r\n" + line + "\r\n") != std::string::npos) {
        return entry.path();
      }
    }
    ADD_FAILURE() << "no file with " << line;
    return {};
  }
  // Puts `line` into the card of the folder's file with `anchor`, after that line.
  void add_line(const std::string& anchor, const std::string& line) const {
    const auto path = file_with(anchor);
    auto text = read_file(path);
    const auto at = text.find("\r\n" + anchor + "\r\n") + anchor.size() + 4;
    text.insert(at, line + "\r\n");
    write_file(path, text);
  }

  void delete_contact(std::uint32_t raw) {
    ASSERT_EQ(outcome(call("DeleteRawContact", [&](platform::MessageWriter& w) { w.append(raw); })),
              "ok");
  }
  std::int64_t counter() const {
    return db_int("SELECT value FROM sync_state WHERE key = 'change_counter'");
  }
  std::string path_of(std::uint32_t raw) const {
    return "/addressbook/main/" + uid_of(raw) + ".vcf";
  }
  std::string etag_at(const std::string& path) {
    return request("GET", path).header("ETag").value_or("none");
  }

  std::string syncs_;  // every sync's output, shown when the test fails
};

// A card made in the folder, as a phone's export writes one: its UID is not one vdirsyncer
// takes for a resource name, so it picks a name of its own.
constexpr const char* kGilCard =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:gil-7@phone.example\r\nFN:Gil Park\r\nN:Park;Gil;;;\r\n"
    "TEL;TYPE=CELL:+1 555 0170\r\nEMAIL;TYPE=HOME:gil@example.org\r\nEND:VCARD\r\n";

TEST_F(VdirsyncerTwoWayTest, CreatesChangesAndDeletesBothWaysAndSettles) {
  const auto ann = add_contact("Ann", "Lee");
  add_data(ann, "email_v2", {{"address", "ann@example.org"}});
  const auto bob = add_contact("Bob", "Ray");
  add_data(bob, "phone_v2", {{"number", "+1 555 0120"}});
  const auto cyd = add_contact("Cyd", "Moe");
  const auto eve = add_contact("Eve", "Orr");
  run_client({"/usr/bin/vdirsyncer", "discover"}, "y\n");
  const auto first = sync();
  EXPECT_EQ(writes(first), std::vector<std::string>{}) << first;
  ASSERT_EQ(files().size(), 4u);
  EXPECT_EQ(files(), served_cards());

  // One of each on each side.
  const auto dan = add_contact("Dan", "Fox");
  add_data(ann, "phone_v2", {{"number", "+1 555 0110"}});
  delete_contact(cyd);
  write_file(folder() / "gil.vcf", kGilCard);
  add_line("FN:Bob Ray", "NOTE:met at the fair");
  fs::remove(file_with("FN:Eve Orr"));
  const auto bob_etag = etag_at(path_of(bob));
  const auto eve_etag = etag_at(path_of(eve));
  const auto changed = sync();
  auto sent = writes(changed);
  ASSERT_EQ(sent.size(), 3u) << changed;
  // The card made in the folder goes to a name vdirsyncer chose.
  const std::regex upload(
      "PUT (/addressbook/main/[0-9a-f-]{36}\\.vcf) Content-Type=text/vcard If-None-Match=\\*");
  std::string gil_path;
  const auto uploaded = std::find_if(sent.begin(), sent.end(), [&](const std::string& line) {
    std::smatch match;
    if (!std::regex_match(line, match, upload)) return false;
    gil_path = match[1].str();
    return true;
  });
  ASSERT_NE(uploaded, sent.end()) << changed;
  sent.erase(uploaded);
  EXPECT_EQ(sent, (std::vector<std::string>{
                      "DELETE " + path_of(eve) +
                          " Content-Type=application/xml; charset=UTF-8 If-Match=" + eve_etag,
                      "PUT " + path_of(bob) + " Content-Type=text/vcard If-Match=" + bob_etag}));
  EXPECT_NE(changed.find("Copying (uploading) item gil-7@phone.example to quorvel_contacts"),
            std::string::npos)
      << changed;
  EXPECT_NE(changed.find("Copying (uploading) item urn:uuid:" + uid_of(dan) + " to local_contacts"),
            std::string::npos)
      << changed;
  EXPECT_NE(changed.find("Copying (updating) item urn:uuid:" + uid_of(ann) + " to local_contacts"),
            std::string::npos)
      << changed;
  EXPECT_NE(changed.find("Deleting item urn:uuid:" + uid_of(cyd) + " from local_contacts"),
            std::string::npos)
      << changed;
  const auto gil = request("GET", gil_path);
  ASSERT_EQ(gil.status, 200) << gil.body;
  EXPECT_NE(gil.body.find("\r\nUID:gil-7@phone.example\r\n"), std::string::npos) << gil.body;
  EXPECT_TRUE(std::regex_search(gil.body, std::regex("\r\nTEL;TYPE=CELL[^:]*:\\+1 555 0170\r\n")))
      << gil.body;
  EXPECT_NE(request("GET", path_of(bob)).body.find("\r\nNOTE:met at the fair\r\n"),
            std::string::npos);
  EXPECT_EQ(request("GET", path_of(eve)).status, 404);

  // The next sync may bring back what the server made of the cards it was sent; the one after
  // sends nothing either way.
  const auto settling = sync();
  EXPECT_EQ(writes(settling), std::vector<std::string>{}) << settling;
  EXPECT_EQ(settling.find("Deleting"), std::string::npos) << settling;
  const auto settled = counter();
  // Every ETag is the one vdirsyncer knows: no card is fetched, none sent.
  const auto idle = sync();
  EXPECT_EQ(writes(idle), std::vector<std::string>{}) << idle;
  EXPECT_EQ(idle.find("debug: REPORT "), std::string::npos) << idle;
  EXPECT_EQ(idle.find("Copying"), std::string::npos) << idle;
  EXPECT_EQ(idle.find("Deleting"), std::string::npos) << idle;
  EXPECT_EQ(counter(), settled);
  ASSERT_EQ(files().size(), 4u);
  EXPECT_EQ(files(), served_cards());
}

// Both sides change one contact between two syncs; then the other way round.
TEST_F(VdirsyncerTwoWayTest, ConflictsGoTheWayTheResolutionSays) {
  const auto ann = add_contact("Ann", "Lee");
  run_client({"/usr/bin/vdirsyncer", "discover"}, "y\n");
  sync();

  add_data(ann, "note", {{"note", "from the book"}});
  add_line("FN:Ann Lee", "NOTE:from the folder");
  const auto a_wins = sync();
  EXPECT_EQ(writes(a_wins), std::vector<std::string>{}) << a_wins;
  EXPECT_NE(read_file(file_with("FN:Ann Lee")).find("\r\nNOTE:from the book\r\n"),
            std::string::npos);
  EXPECT_EQ(files(), served_cards());

  write_config("b wins");
  add_data(ann, "phone_v2", {{"number", "+1 555 0110"}});
  add_line("FN:Ann Lee", "TEL;TYPE=WORK:+1 555 0190");
  const auto etag = etag_at(path_of(ann));
  const auto b_wins = sync();
  EXPECT_EQ(writes(b_wins), std::vector<std::string>{"PUT " + path_of(ann) +
                                                     " Content-Type=text/vcard If-Match=" + etag})
      << b_wins;
  const auto served = request("GET", path_of(ann)).body;
  EXPECT_TRUE(std::regex_search(served, std::regex("\r\nTEL;TYPE=WORK[^:]*:\\+1 555 0190\r\n")))
      << served;
  EXPECT_EQ(served.find("+1 555 0110"), std::string::npos) << served;

  const auto settling = sync();
  EXPECT_EQ(writes(settling), std::vector<std::string>{}) << settling;
  const auto idle = sync();
  EXPECT_EQ(writes(idle), std::vector<std::string>{}) << idle;
  EXPECT_EQ(idle.find("Copying"), std::string::npos) << idle;
  EXPECT_EQ(files(), served_cards());
}

}  // namespace
}  // namespace kinroll::testing
