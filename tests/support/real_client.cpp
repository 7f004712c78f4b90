/*
 * Runs client programs against the test's daemon and gathers vCards into maps from uid to exact
 * text, either through HTTP requests or by cutting up a text that holds several. Functions that
 * return a value use EXPECT checks, which record a failure and carry on.
 */
#include "real_client.hpp"

#include <chrono>
#include <regex>

namespace kinroll::testing {

using namespace std::chrono_literals;

std::string RealClientTest::run_client(const std::vector<std::string>& args,
                                       const std::string& input) {
  auto env = daemon_environment(home(), harness_.bus().address());
  env["LC_ALL"] = "C.UTF-8";
  ChildProcess run(args, env, input);
  const auto status = run.wait_exit(120s);
  EXPECT_EQ(status, 0) << run.output();
  return run.output();
}

std::string RealClientTest::run_shell(const std::string& block) {
  // An empty script exits with 0, so without this check a missing block would pass unnoticed.
  EXPECT_FALSE(block.empty()) << "block missing from the README";
  // With -e the shell stops at a failing command and passes its status on to the check in
  // run_client.
  return run_client({"/bin/sh", "-e", "-c", block});
}

std::map<std::string, std::string> RealClientTest::served() {
  const auto listing = request("PROPFIND", "/addressbook/main/", {{"Depth", "1"}});
  EXPECT_EQ(listing.status, 207);
  std::map<std::string, std::string> vcards;
  // Only names ending in .vcf match, which leaves out the collection's own entry in the listing.
  const std::regex href("<D:href>/addressbook/main/([^<]+)\\.vcf</D:href>");
  for (std::sregex_iterator it(listing.body.begin(), listing.body.end(), href), end; it != end;
       ++it) {
    const auto uid = (*it)[1].str();
    const auto got = request("GET", "/addressbook/main/" + uid + ".vcf");
    EXPECT_EQ(got.status, 200);
    vcards[uid] = got.body;
  }
  return vcards;
}

void RealClientTest::add_data(std::uint32_t raw, const std::string& mimetype,
                              const std::vector<std::pair<std::string, std::string>>& fields) {
  // ASSERT_EQ leaves only this function; the calling test continues.
  ASSERT_EQ(outcome(call("AddData",
                         [&](platform::MessageWriter& w) {
                           w.append(raw).append("vnd.android.cursor.item/" + mimetype);
                           append_text_dict(w, fields);
                         })),
            "ok");
}

std::map<std::string, std::string> vcards_in(const std::string& text) {
  std::map<std::string, std::string> vcards;
  // The lazy repeat stops at the first END:VCARD line, so adjacent cards are not merged into one
  // match.
  const std::regex vcard("BEGIN:VCARD\r\n(?:[^\n]*\n)*?END:VCARD\r\n");
  const std::regex uid_line("\r\nUID:urn:uuid:([^\r]+)\r\n");
  for (std::sregex_iterator it(text.begin(), text.end(), vcard), end; it != end; ++it) {
    const auto bytes = it->str();
    std::smatch match;
    EXPECT_TRUE(std::regex_search(bytes, match, uid_line)) << bytes;
    // A repeated uid keeps the last card, and a card without a UID line lands under the empty key
    // after its failure is recorded.
    vcards[match[1].str()] = bytes;
  }
  return vcards;
}

}  // namespace kinroll::testing
