// kinrollctl duplicates and merge against the real daemon: which contacts look like one person
// and why, what an import says of them, and a merge as one change that keeps every detail.

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "carddav_fixture.hpp"
#include "ctl_process.hpp"
#include "temp_dir.hpp"
#include "terminal_process.hpp"

namespace kinroll::testing {
namespace {

std::string with_crlf(const std::string& text) {
  return std::regex_replace(text, std::regex("\n"), "\r\n");
}

std::string card(const std::string& lines) {
  return "BEGIN:VCARD\nVERSION:3.0\n" + lines + "END:VCARD\n";
}

class DuplicatesTest : public CardDavTest {
 protected:
  CtlResult ctl(const std::vector<std::string>& args, const std::string& input = {}) {
    return run_ctl(daemon_environment(harness_.home().path(), harness_.bus().address()), args,
                   input);
  }
  CtlResult ctl_on_terminal(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KINROLLCTL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_on_terminal(argv,
                           daemon_environment(harness_.home().path(), harness_.bus().address()));
  }
  CtlResult import(const std::string& account, const std::string& cards) {
    return ctl({"import", "--account", account, "-"}, with_crlf(cards));
  }
  std::int64_t counter() const {
    return db_int("SELECT value FROM sync_state WHERE key = 'change_counter'");
  }
  // Every row of the book, one line each: what a change that changes nothing leaves alone.
  std::string book() const {
    return harness_.open_db()
        ->execAndGet(
            "SELECT group_concat(line, char(10)) FROM (SELECT quote(r._id) || quote(r.deleted) ||"
            " quote(r.display_name) || quote(d.mimetype) || quote(d.data1) || quote(d.data2) ||"
            " quote(d.data4) || quote(d.data15) AS line FROM raw_contacts r LEFT JOIN data d"
            " ON d.raw_contact_id = r._id ORDER BY r._id, d._id)")
        .getString();
  }
};

// Two cards of one case, the first imported into the account "phone", the second into "mail".
struct PairCase {
  std::string first;
  std::string second;
  std::string reason;  // empty: the two must not be grouped
};

TEST_F(DuplicatesTest, GroupsContactsBySharedKeysWithTheReasonAndImportSaysSo) {
  const std::vector<PairCase> cases = {
      // The domain without case, the local part without ASCII case.
      {"FN:Ann Lee\nEMAIL:ann@example.org\n", "FN:A. Lee\nEMAIL:Ann@EXAMPLE.ORG\n",
       "same e-mail address ann@example.org"},
      {"FN:Bob Ng\nTEL:+49 30 1234567\n", "FN:Robert Ng\nTEL:+49 (30) 123-4567\n",
       "same phone number +49 30 1234567"},
      {"FN:Cid Moe\nBDAY:1990-05-17\n", "FN:CID  moe\nBDAY:1990-05-17\n",
       "same name Cid Moe and birthday 1990-05-17"},
      {"FN:Dee Roe\nORG:ACME\n", "FN:Dee Roe\nORG:Acme\n",
       "same name Dee Roe and organisation ACME"},
      // A short number tells a person only together with the name.
      {"FN:Eve Poe\nTEL:102\n", "FN:Eve Poe\nTEL:102\n", "same name Eve Poe and phone number 102"},
      // Case folded beyond ASCII, and the name in decomposed form.
      {"FN:Zoë Ång\nURL:https://zoe.example/\n",
       "FN:ZOE\xcc\x88 A\xcc\x8aNG\nURL:https://zoe.example\n",
       "same name Zoë Ång and website https://zoe.example/"},
      // Not one person: the name alone, a date or a short number without the name, numbers that
      // share only their last digits, a local part that differs.
      {"FN:Fay Doe\nEMAIL:fay@example.org\n", "FN:Fay Doe\nEMAIL:fay.doe@example.net\n", ""},
      {"FN:Gus Ray\nBDAY:1985-01-01\n", "FN:Hal Ray\nBDAY:1985-01-01\n", ""},
      {"FN:Ida Kay\nTEL:112\n", "FN:Jon Kay\nTEL:112\n", ""},
      {"FN:Kim Lu\nTEL:+1 555 123 4567\n", "FN:Kim Lu\nTEL:+44 555 123 4567\n", ""},
      {"FN:Lea Wu\nEMAIL:lea@example.org\n", "FN:Lea Wu\nEMAIL:lea2@example.org\n", ""},
  };
  std::string first;
  std::string second;
  for (const auto& c : cases) {
    first += card(c.first);
    second += card(c.second);
  }
  ASSERT_EQ(import("phone", first).output, "created 11, updated 0, unchanged 0, skipped 0\n");
  // Cards that look like a contact of the book are counted; imported again, unchanged, they
  // are not.
  EXPECT_EQ(import("mail", second).output,
            "created 11, updated 0, unchanged 0, skipped 0\n"
            "6 cards look like contacts already in the book: kinrollctl duplicates\n");
  EXPECT_EQ(import("mail", second).output, "created 0, updated 0, unchanged 11, skipped 0\n");
  EXPECT_EQ(import("other", card("FN:Ann\nEMAIL:ANN@example.org\n")).output,
            "created 1, updated 0, unchanged 0, skipped 0\n"
            "1 card looks like a contact already in the book: kinrollctl duplicates\n");

  // The contacts of case i are i + 1 and i + 12; Ann of the last import is 23.
  const auto pad = [](std::size_t id) {
    const auto text = std::to_string(id);
    return std::string(6 - text.size(), ' ') + text;
  };
  const auto names = [&](const std::string& lines) {
    return lines.substr(3, lines.find('\n') - 3);
  };
  std::string expected;
  auto expected_json = nlohmann::json::array();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    if (c.reason.empty()) continue;
    const auto a = i + 1;
    const auto b = i + 12;
    if (!expected.empty()) expected += '\n';
    if (i == 0) {
      expected += c.reason + "\n" + pad(a) + "  " + names(c.first) + "  (phone)\n" + pad(b) + "  " +
                  names(c.second) + "  (mail)\n" + pad(23) +
                  "  Ann  (other)\n  kinrollctl merge 1 12 23\n";
      continue;
    }
    expected += c.reason + "\n" + pad(a) + "  " + names(c.first) + "  (phone)\n" + pad(b) + "  " +
                names(c.second) + "  (mail)\n  kinrollctl merge " + std::to_string(a) + " " +
                std::to_string(b) + "\n";
  }
  const auto listed = ctl({"duplicates"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.output, expected);

  const auto json = ctl({"duplicates", "--json"});
  ASSERT_EQ(json.status, 0) << json.output;
  const auto groups = nlohmann::json::parse(json.output);
  ASSERT_EQ(groups.size(), 6u) << json.output;
  EXPECT_EQ(groups[0]["reasons"],
            nlohmann::json::parse(
                R"([{"ids": [1, 12, 23], "reason": "same e-mail address ann@example.org"}])"));
  EXPECT_EQ(groups[0]["contacts"][2],
            nlohmann::json::parse(R"({"id": 23, "display_name": "Ann", "account_name": "other",
                                      "account_type": "org.quorvel.vcard-import"})"));
  EXPECT_EQ(groups[5]["contacts"][1]["id"], 17);
}

TEST_F(DuplicatesTest, AGroupJoinedThroughOneMemberNamesWhomEachReasonHoldsFor) {
  ASSERT_EQ(import("a", card("FN:Mo\nEMAIL:mo@example.org\n") +
                            card("FN:Mo B\nEMAIL:mo@example.org\nTEL:+1 202 555 0101\n") +
                            card("FN:Mo C\nTEL:+12025550101\n"))
                .status,
            0);
  EXPECT_EQ(ctl({"duplicates"}).output,
            "same e-mail address mo@example.org (1, 2)\n"
            "same phone number +1 202 555 0101 (2, 3)\n"
            "     1  Mo  (a)\n"
            "     2  Mo B  (a)\n"
            "     3  Mo C  (a)\n"
            "  kinrollctl merge 1 2 3\n");
  ASSERT_EQ(ctl({"delete", "2"}).status, 0);
  EXPECT_EQ(ctl({"duplicates"}).output, "No contacts look like one person.\n");
  EXPECT_EQ(ctl({"duplicates", "--json"}).output, "[]\n");
}

TEST_F(DuplicatesTest, OnATerminalNamesAndReasonsShowControlCharactersAsEscapes) {
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(ctl({"add", "Eve\x1b]0;owned\x07 Red", "--phone", "102"}).status, 0);
  }
  const auto shown = ctl_on_terminal({"duplicates"});
  EXPECT_EQ(shown.status, 0) << shown.output;
  EXPECT_EQ(shown.output,
            "same name Eve\\x1b]0;owned\\x07 Red and phone number 102\n"
            "     1  Eve\\x1b]0;owned\\x07 Red\n"
            "     2  Eve\\x1b]0;owned\\x07 Red\n"
            "  kinrollctl merge 1 2\n");
  // Piped, and as JSON, they stay as the cards hold them.
  EXPECT_EQ(ctl({"duplicates"}).output,
            "same name Eve\x1b]0;owned\x07 Red and phone number 102\n"
            "     1  Eve\x1b]0;owned\x07 Red\n"
            "     2  Eve\x1b]0;owned\x07 Red\n"
            "  kinrollctl merge 1 2\n");
  const auto json = nlohmann::json::parse(ctl_on_terminal({"duplicates", "--json"}).output);
  EXPECT_EQ(json[0]["contacts"][0]["display_name"], "Eve\x1b]0;owned\x07 Red");
}

// A photo as a card carries it: one white pixel of GIF, and one black.
constexpr const char* kWhitePixel = "R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=";
constexpr const char* kBlackPixel = "R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUwAOw==";

TEST_F(DuplicatesTest, MergeKeepsEveryDistinctDetailInOneBatchAndDryRunChangesNothing) {
  ASSERT_EQ(import("phone", card("FN:Ann Lee\nN:Lee;Ann;;;\nTEL;TYPE=CELL:+49 30 1234567\n"
                                 "EMAIL:ann@example.org\n"))
                .status,
            0);
  ASSERT_EQ(import("mail", card("UID:card-b\nFN:Annie Lee\nTEL:+49 (30) 123-4567\n"
                                "EMAIL:ANN@example.org\nEMAIL:a.lee@work.example\n"
                                "NOTE:met at FOSDEM\nCATEGORIES:friends\n"
                                "PHOTO;ENCODING=b;TYPE=GIF:" +
                                std::string(kWhitePixel) + "\n") +
                               card("FN:ann lee\nBDAY:1990-05-17\nNOTE:met at FOSDEM\n"
                                    "PHOTO;ENCODING=b;TYPE=GIF:" +
                                    std::string(kBlackPixel) + "\n"))
                .status,
            0);
  const auto counter_before = counter();
  const auto book_before = book();

  // Nothing half-done: a batch the store refuses at the last deletion leaves all as it was.
  {
    SQLite::Database db(harness_.db_path().string(), SQLite::OPEN_READWRITE);
    db.exec(
        "CREATE TRIGGER keep_three BEFORE UPDATE OF deleted ON raw_contacts WHEN OLD._id = 3 "
        "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
  }
  const auto refused = ctl({"merge", "1", "2", "3"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("the disk is full"), std::string::npos) << refused.output;
  EXPECT_EQ(counter(), counter_before);
  EXPECT_EQ(book(), book_before);
  SQLite::Database(harness_.db_path().string(), SQLite::OPEN_READWRITE)
      .exec("DROP TRIGGER keep_three");

  const auto dry = ctl({"merge", "--dry-run", "1", "2", "3"});
  ASSERT_EQ(dry.status, 0) << dry.output;
  const std::string said =
      "--dry-run: nothing changed; the merge would give contact 1 6 details more and delete 2 "
      "and 3.\n";
  ASSERT_TRUE(dry.output.ends_with(said)) << dry.output;
  EXPECT_EQ(counter(), counter_before);
  EXPECT_EQ(book(), book_before);

  watch_signals();
  const auto merged = ctl({"merge", "1", "2", "3"});
  ASSERT_EQ(merged.status, 0) << merged.output;
  EXPECT_EQ(merged.output, "Merged 2 and 3 into 1.\n");
  EXPECT_EQ(collected_now(), std::vector<std::string>{"BatchChanged"});
  EXPECT_EQ(counter(), counter_before + 1);
  EXPECT_EQ(db_int("SELECT count(*) FROM change_log WHERE counter = " + std::to_string(counter()) +
                   " AND ((raw_contact_id = 1 AND change_kind = 'put') OR (raw_contact_id IN (2, 3)"
                   " AND change_kind = 'delete'))"),
            3);
  EXPECT_EQ(db_int("SELECT count(*) FROM raw_contacts WHERE deleted = 0"), 1);

  // The dry run showed the card as it is now served, but for its time stamp.
  const auto served = request("GET", "/addressbook/main/" + uid_of(1) + ".vcf").body;
  const std::regex rev("REV:[0-9TZ]+\r\n");
  EXPECT_EQ(std::regex_replace(dry.output.substr(0, dry.output.size() - said.size()), rev, ""),
            std::regex_replace(served, rev, ""));
  // The first photo found, one of each e-mail address and number, the other card's
  // CATEGORIES, the other name as a nickname; the other card's UID stays its own.
  EXPECT_EQ(ctl({"show", "1"}).output,
            "Ann Lee\n"
            "  email:        ann@example.org (other)\n"
            "  phone:        +49 30 1234567 (mobile)\n"
            "  email:        a.lee@work.example (other)\n"
            "  note:         met at FOSDEM\n"
            "  photo:        yes\n"
            "  categories:   friends\n"
            "  nickname:     Annie Lee\n"
            "  birthday:     1990-05-17\n");
  EXPECT_NE(served.find("\r\nCATEGORIES:friends\r\n"), std::string::npos) << served;
  EXPECT_EQ(served.find("card-b"), std::string::npos) << served;
  EXPECT_NE(served.find(kWhitePixel), std::string::npos) << served;
  EXPECT_EQ(served.find(kBlackPixel), std::string::npos) << served;

  for (const auto& [args, status, output] :
       std::vector<std::tuple<std::vector<std::string>, int, std::string>>{
           {{"merge", "1"}, 2, "kinrollctl: merge needs two contacts or more"},
           {{"merge", "1", "1"}, 2, "kinrollctl: merge names a contact twice"},
           {{"merge", "1", "2"}, 1, "kinrollctl: no contact with id 2;"}}) {
    const auto result = ctl(args);
    EXPECT_EQ(result.status, status) << result.output;
    EXPECT_TRUE(result.output.starts_with(output)) << result.output;
  }
  EXPECT_EQ(counter(), counter_before + 1);
}

TEST(CtlMergeHelpTest, SaysWhichContactIsKept) {
  EXPECT_EQ(run_ctl({{"PATH", "/usr/bin:/bin"}}, {"duplicates", "--help"}).status, 0);
  const auto help = run_ctl({{"PATH", "/usr/bin:/bin"}}, {"merge", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("The first ID is the contact kept"), std::string::npos) << help.output;
  EXPECT_NE(help.output.find("--dry-run"), std::string::npos) << help.output;
}

}  // namespace
}  // namespace kinroll::testing
