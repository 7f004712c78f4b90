// kinrollctl's people commands against the real daemon: search (words, folding, collation order)
// and the query formats of email and phone, read as the mail clients read them.

#include <gtest/gtest.h>

#include <cstring>
#include <iomanip>
#include <map>
#include <sstream>
#include <tuple>

#include "ctl_process.hpp"
#include "service_fixture.hpp"
#include "temp_dir.hpp"

namespace kinroll::testing::people_test {
namespace {

// The closing END:VCARD is appended straight after `lines`, so each property line passed in, the
// last one included, has to end with its own line feed. Without it "ORG:Team" would run on into
// "ORG:TeamEND:VCARD" and the card would have no end.
std::string card(const std::string& lines) {
  return "BEGIN:VCARD\nVERSION:3.0\n" + lines + "END:VCARD\n";
}

// The book of these tests, imported in this order: raw contact ids 1 to 9. (Line feeds alone
// end the lines, as many files have them.)
const std::string kPeople =
    (card("FN:Åsa Lind\nN:Lind;Åsa;;;\nTEL;TYPE=CELL:+46 70 765 43 21\n"
          "EMAIL;TYPE=WORK:asa.lind@example.se\n") +
     card("FN:Émile Zola\nN:Zola;Émile;;;\nNICKNAME:Mimi\nORG:Acme;Research\n"
          "EMAIL;TYPE=HOME:emile@example.fr\nEMAIL;TYPE=WORK:e.zola@acme.example\n") +
     card("FN:Øystein Berg\nN:Berg;Øystein;;;\nEMAIL:oystein@example.no\n") +
     card("FN:Łukasz Nowak\nN:Nowak;Łukasz;;;\n") +
     // Spelt decomposed, as some phones write it.
     card("FN:Zoe\u0308 Scha\u0308fer\nN:Scha\u0308fer;Zoe\u0308;;;\n") +
     card("FN:John Smith\nN:Smith;John;;;\nORG:100% Organic\nTEL;TYPE=WORK:+49 30 1234567\n") +
     card("FN:Hans Großmann\nN:Großmann;Hans;;;\n") +
     card(
         "FN:山田太郎\nN:山田;太郎;;;\nX-PHONETIC-LAST-NAME:Yamada\nX-PHONETIC-FIRST-NAME:Taro\n") +
     card("FN:Zoe Schafer\nN:Schafer;Zoe;;;\n"));

// What `list` and `search` print for each of them.
const std::map<int, std::string> kLines = {
    {1, "Åsa Lind  +46 70 765 43 21"},
    {2, "Émile Zola"},
    {3, "Øystein Berg"},
    {4, "Łukasz Nowak"},
    {5, "Zoe\u0308 Scha\u0308fer"},
    {6, "John Smith  +49 30 1234567"},
    {7, "Hans Großmann"},
    {8, "山田太郎"},
    {9, "Zoe Schafer"},
};

// Builds the whole expected output, with rows in the order of `ids`, so a comparison with it
// checks the sorting as well as the matches. {9, 5} gives "     9  Zoe Schafer" and then the row
// of 5; an empty list gives an empty string. An id without an entry in kLines throws from at().
std::string listed(const std::vector<int>& ids) {
  std::ostringstream out;
  // The width applies only to the next value written, so it is set again for each id and never
  // pads the names.
  for (const int id : ids) out << std::setw(6) << id << "  " << kLines.at(id) << '\n';
  return out.str();
}

class CtlPeopleTest : public ServiceTest {
 protected:
  // The assertion is fatal because googletest skips the test body after a fatal failure in SetUp;
  // every expectation below relies on the nine people being there.
  void SetUp() override {
    write_file(files_.path() / "people.vcf", kPeople);
    const auto imported = ctl({"import", (files_.path() / "people.vcf").string()});
    ASSERT_EQ(imported.status, 0) << imported.output;
  }

  // Variables in `extra` replace those of the same name in the daemon's environment, which is how
  // the collation cases set the locale for one run. A variable can be overridden this way but not
  // removed.
  CtlResult ctl(const std::vector<std::string>& args, const Environment& extra = {}) {
    auto env = daemon_environment(harness_.home().path(), harness_.bus().address());
    for (const auto& [key, value] : extra) env[key] = value;
    return run_ctl(env, args);
  }

  TempDir files_;
};

// Each element of `query` becomes one command-line argument, so {"zola", "émile"} and {"lind asa"}
// test different ways of passing two words. `found` lists ids in the order they must be printed,
// not in ascending order.
struct SearchCase {
  const char* what;
  std::vector<std::string> query;
  std::vector<int> found;
};

TEST_F(CtlPeopleTest, SearchFindsEveryWordInAnyFieldFoldedAndTakesNoWildcards) {
  // The wildcard cases work by what they would match otherwise: as a pattern "%" would list all
  // nine people instead of only the one with "100% Organic", and "j_hn" would find John.
  const std::vector<SearchCase> cases = {
      {"family name alone", {"nowak"}, {4}},
      {"case folded beyond ASCII", {"ÅSA"}, {1}},
      {"no accents typed: accented names too", {"zoe"}, {9, 5}},
      {"accents typed: only that spelling, decomposed or not", {"zoë"}, {5}},
      {"decomposed query", {"zoe\u0308"}, {5}},
      {"capitals with accents", {"SCHÄFER"}, {5}},
      {"words in any order, as arguments", {"zola", "émile"}, {2}},
      {"words in any order, in one argument", {"lind asa"}, {1}},
      {"every word must match", {"zola", "lind"}, {}},
      {"nickname", {"mimi"}, {2}},
      {"organisation", {"acme"}, {2}},
      {"department", {"research"}, {2}},
      {"e-mail address", {"EXAMPLE.FR"}, {2}},
      {"stroke letter without the stroke", {"oystein"}, {3}},
      {"another stroke letter", {"LUKASZ"}, {4}},
      {"sharp s folded fully", {"GROSSMANN"}, {7}},
      {"phonetic name", {"yamada"}, {8}},
      {"percent is literal", {"%"}, {6}},
      {"underscore is literal", {"j_hn"}, {}},
      {"a phone number, through the daemon", {"+49 30 1234567"}, {6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto args = c.query;
    args.insert(args.begin(), "search");
    const auto result = ctl(args);
    // A search that finds nobody still succeeds and prints nothing, unlike email and phone, which
    // end with status 1.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, listed(c.found));
  }
}

// An argument of blanks alone counts as no word at all. Status 2 keeps this apart from the 1 that
// email and phone return when nothing matches.
TEST_F(CtlPeopleTest, SearchWithoutAWordIsAUsageError) {
  const auto result = ctl({"search", " "});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.output,
            "kinrollctl: give a word to look for\nRun with --help for more information.\n");
}

struct OrderCase {
  const char* what;
  Environment env;
  std::vector<std::string> names;
};

TEST_F(CtlPeopleTest, SearchResultsComeInTheOrderOfTheLocaleThatRulesCollation) {
  std::string team;
  for (const char* name : {"Zoe", "Åsa", "Lwa", "Łukasz", "Émile", "Øystein", "Bob", "Olav"}) {
    // The " Team" after each name lets one query find all eight cards and marks where the name
    // ends when the output is cut up below. None of the nine people from SetUp contains the word.
    team += card(std::string("FN:") + name + " Team\nORG:Team\n");
  }
  write_file(files_.path() / "team.vcf", team);
  ASSERT_EQ(ctl({"import", (files_.path() / "team.vcf").string()}).status, 0);

  // Letters with marks sort beside their base letter here, so Łukasz comes before Lwa because u
  // precedes w. Polish has ł as a letter after l and turns the two round; Swedish, Danish and
  // Norwegian move Åsa behind Zoe, and differ in whether Åsa or Øystein comes last.
  const std::vector<std::string> english = {"Åsa", "Bob",  "Émile",   "Łukasz",
                                            "Lwa", "Olav", "Øystein", "Zoe"};
  const std::vector<OrderCase> cases = {
      {"English from LANG", {{"LANG", "en_US.UTF-8"}}, english},
      {"no locale: the root order", {}, english},
      {"Swedish LC_COLLATE over LANG",
       {{"LC_COLLATE", "sv_SE.UTF-8"}, {"LANG", "en_US.UTF-8"}},
       {"Bob", "Émile", "Łukasz", "Lwa", "Olav", "Zoe", "Åsa", "Øystein"}},
      {"Danish LC_ALL over LC_COLLATE",
       {{"LC_ALL", "da_DK.UTF-8"}, {"LC_COLLATE", "sv_SE.UTF-8"}},
       {"Bob", "Émile", "Łukasz", "Lwa", "Olav", "Zoe", "Øystein", "Åsa"}},
      {"Norwegian",
       {{"LANG", "nb_NO.UTF-8"}},
       {"Bob", "Émile", "Łukasz", "Lwa", "Olav", "Zoe", "Øystein", "Åsa"}},
      {"Polish",
       {{"LANG", "pl_PL.UTF-8"}},
       {"Åsa", "Bob", "Émile", "Lwa", "Łukasz", "Olav", "Øystein", "Zoe"}},
      {"C over a language", {{"LC_ALL", "C"}, {"LANG", "sv_SE.UTF-8"}}, english},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = ctl({"search", "team"}, c.env);
    // Fatal, because the parsing below takes each line for a result row, and substr(8) throws on a
    // line shorter than eight bytes.
    ASSERT_EQ(result.status, 0) << result.output;
    std::vector<std::string> names;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
      // The id takes six columns and two spaces follow, as in listed(), so the name starts at byte
      // 8.
      const auto name = line.substr(8);  // after the id column
      names.push_back(name.substr(0, name.find(" Team")));
    }
    EXPECT_EQ(names, c.names);
  }
}

// A query command's output as mutt and neomutt read it: the first line is a message, each
// further line is split at runs of tabs (strtok) into address, name and the rest.
struct MuttView {
  std::string message;
  std::vector<std::tuple<std::string, std::string, std::string>> entries;
};

// Runs of tabs count as one separator, so an empty field vanishes and later ones move up:
// "a@b\t\twork" would be read with "work" as the name.
MuttView as_mutt_reads(const std::string& output) {
  MuttView view;
  std::istringstream lines(output);
  // The first line is taken as the message whatever it holds, so output made with
  // --remove-first-line would lose its first address here.
  std::getline(lines, view.message);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    char* saved = nullptr;
    // strtok_r overwrites the separators inside `line`; each field is copied out, and the next
    // getline refills the string.
    for (char* p = strtok_r(line.data(), "\t\n", &saved); p;
         p = strtok_r(nullptr, "\t\n", &saved)) {
      fields.emplace_back(p);
    }
    if (fields.empty()) continue;
    // Pads missing fields with empty strings and drops any past the third, so the three indexes
    // below always exist.
    fields.resize(3);
    view.entries.emplace_back(fields[0], fields[1], fields[2]);
  }
  return view;
}

struct QueryFormatCase {
  const char* what;
  std::vector<std::string> args;
  int status;
  std::string output;
};

TEST_F(CtlPeopleTest, EmailAndPhoneWriteTheFormatsOfTheMailClientsAndScripts) {
  // The line break in "no\nbody@x" must come out as a space, or the rest of the message would be
  // read as an entry.
  const std::vector<QueryFormatCase> cases = {
      {"mutt: a message, then address, name and type",
       {"email", "--parsable", "zola"},
       0,
       "2 addresses found for \"zola\"\n"
       "emile@example.fr\tÉmile Zola\thome\n"
       "e.zola@acme.example\tÉmile Zola\twork\n"},
      {"mutt: one address, of the type a card without one gets",
       {"email", "--parsable", "øystein"},
       0,
       "1 address found for \"øystein\"\noystein@example.no\tØystein Berg\tother\n"},
      {"mutt: nothing found is status 1 with the message alone",
       {"email", "--parsable", "nobody"},
       1,
       "no e-mail address matches \"nobody\"\n"},
      {"mutt: a line break in the query stays in the first line",
       {"email", "--parsable", "no\nbody@x"},
       1,
       "no e-mail address matches \"no body@x\"\n"},
      {"mutt: a person without an address is not found",
       {"email", "--parsable", "nowak"},
       1,
       "no e-mail address matches \"nowak\"\n"},
      {"aerc: the lines alone",
       {"email", "--parsable", "--remove-first-line", "asa"},
       0,
       "asa.lind@example.se\tÅsa Lind\twork\n"},
      {"aerc: nothing found is status 1 and no line",
       {"email", "--parsable", "--remove-first-line", "nobody"},
       1,
       ""},
      {"people: name and address as a header carries them",
       {"email", "zola"},
       0,
       "Émile Zola <emile@example.fr> (home)\nÉmile Zola <e.zola@acme.example> (work)\n"},
      {"people: nothing found says so",
       {"email", "nobody"},
       1,
       "kinrollctl: no e-mail address matches \"nobody\"\n"},
      {"phone numbers for scripts",
       {"phone", "--parsable", "smith"},
       0,
       "+49 30 1234567\tJohn Smith\twork\n"},
      {"phone numbers found by number",
       {"phone", "+46 70 765 43 21"},
       0,
       "Åsa Lind: +46 70 765 43 21 (mobile)\n"},
      {"no phone number found", {"phone", "--parsable", "zola"}, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = ctl(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.output, c.output);
  }

  const auto view = as_mutt_reads(ctl({"email", "--parsable", "acme"}).output);
  EXPECT_EQ(view.message, "2 addresses found for \"acme\"");
  using Entry = std::tuple<std::string, std::string, std::string>;
  EXPECT_EQ(view.entries, (std::vector<Entry>{{"emile@example.fr", "Émile Zola", "home"},
                                              {"e.zola@acme.example", "Émile Zola", "work"}}));
}

TEST_F(CtlPeopleTest, RemoveFirstLineWithoutParsableIsAUsageError) {
  // "zola" has addresses, so the status 2 can only come from the combination of options.
  EXPECT_EQ(ctl({"email", "--remove-first-line", "zola"}).status, 2);
}

}  // namespace
}  // namespace kinroll::testing::people_test
