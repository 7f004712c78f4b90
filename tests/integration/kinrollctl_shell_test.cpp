// kinrollctl as a person at a shell meets it: completion in bash, zsh and fish, the birthdays
// list, `list` and `delete` on a terminal, what it says about mistakes, and the photo of
// `show --photo`.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "ctl_process.hpp"
#include "service_fixture.hpp"
#include "temp_dir.hpp"
#include "terminal_process.hpp"

namespace kinroll::testing {
namespace {

namespace fs = std::filesystem;

// Order and blank lines are lost here, and equal lines become one. The completion tests need the
// second of these: bash prints one empty line when nothing is offered, and that reads here as an
// empty set.
std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.insert(line);
  }
  return lines;
}

class ShellTest : public ServiceTest {
 protected:
  // Starts from the environment for this test's home and bus, then puts the folder of the built
  // kinrollctl at the front of PATH. Entries of `extra` are written last, so they win over the
  // rest, PATH included.
  Environment env(const Environment& extra = {}) const {
    auto environment = daemon_environment(harness_.home().path(), harness_.bus().address());
    // The shells find kinrollctl as a user's shell finds an installed one.
    environment["PATH"] = fs::path(KINROLLCTL_BINARY).parent_path().string() + ":/usr/bin:/bin";
    for (const auto& [key, value] : extra) environment[key] = value;
    return environment;
  }
  // Runs kinrollctl without a terminal, which changes what it does: `list` gives plain lines
  // without a heading, and `delete` of several contacts is refused instead of asking. Use
  // ctl_on_terminal for the other behaviour.
  CtlResult ctl(const std::vector<std::string>& args, const std::string& input = {},
                const Environment& extra = {}) {
    return run_ctl(env(extra), args, input);
  }
  // run_on_terminal takes a whole command line where run_ctl takes the arguments alone, so the
  // binary goes in first. `input` is what the user types, such as "y\n" for the question `delete`
  // asks.
  CtlResult ctl_on_terminal(const std::vector<std::string>& args, const std::string& input = {}) {
    std::vector<std::string> argv{KINROLLCTL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_on_terminal(argv, env(), input);
  }
  // The id `add` prints.
  std::string add(const std::vector<std::string>& args) {
    std::vector<std::string> command{"add"};
    command.insert(command.end(), args.begin(), args.end());
    const auto added = ctl(command);
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns a string. After a failed add the test therefore goes on, with the
    // first line of the error as its id.
    EXPECT_EQ(added.status, 0) << added.output;
    return added.output.substr(0, added.output.find('\n'));
  }

  // Scratch folder, new for each test because GoogleTest builds a new fixture object per test. The
  // completion shells change into it, so the files put here are the ones they can offer.
  TempDir files_;
};

// --- shell completion --------------------------------------------------------------------

const fs::path kScripts = fs::path(KINROLL_SOURCE_DIR) / "data/completion";

// The line typed so far (the cursor at its end); what each shell then offers, one per line.
std::string bash_offers(const Environment& env, const fs::path& dir, const std::string& line) {
  // Does by hand what readline does on Tab. "kinrollctl s" gives COMP_WORDS=(kinrollctl s) and
  // COMP_CWORD=1. `read` drops a trailing blank, so "kinrollctl show " gets an empty third word
  // and COMP_CWORD=2; without it the handler would complete "show" itself. The handler's name is
  // read back from `complete -p`, so the test holds for whatever function the script registers,
  // and it gets the command, the current word and the previous word as bash would pass them.
  const std::string script =
      "cd \"$1\" && source \"$2\" || exit 1\n"
      "COMP_LINE=$3; COMP_POINT=${#3}\n"
      "read -ra COMP_WORDS <<< \"$3\"\n"
      "[[ $3 == *' ' ]] && COMP_WORDS+=('')\n"
      "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
      "handler=$(complete -p kinrollctl | sed -n 's/.*-F \\([^ ]*\\).*/\\1/p')\n"
      "\"$handler\" kinrollctl \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\" "
      "2>/dev/null\n"
      "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  // The word after the script becomes $0, so the folder is $1, the completion script $2 and the
  // typed line $3. Without --norc and --noprofile the user's own startup files could change the
  // offers.
  ChildProcess shell({"/usr/bin/bash", "--norc", "--noprofile", "-c", script, "bash", dir.string(),
                      (kScripts / "kinrollctl.bash").string(), line},
                     env);
  // A failed cd or source ends the shell with 1. After that the status is that of the last printf,
  // so a handler that fails shows up as missing offers and not here.
  EXPECT_EQ(shell.wait_exit(std::chrono::seconds(60)), 0) << shell.output();
  return shell.output();
}

// zsh completes only in its line editor: an interactive zsh on a terminal of zpty's gets the
// line and a Tab, with compadd wrapped to write down what the completion system matched.
std::string zsh_offers(const Environment& env, const fs::path& dir, const std::string& line) {
  // The harness and its result file live in their own folder and not in `dir`, where file name
  // completion would find them.
  TempDir work;
  const auto hits = work.path() / "hits";
  // READY and END are sent with quotes in the middle (REA''DY), so the terminal's echo of the
  // typed line does not match; the wait ends when the command has run. Calls of compadd with -O,
  // -A or -D fill arrays for the completion code and pass straight through. The others are run
  // with -A into h, which is appended to the file in $3. The loop polls every 0.1 s, at most 300
  // times, and stops once a non-empty file has kept its size for three polls. Ctrl-U then clears
  // the typed line, so that END's command starts on an empty one.
  write_file(work.path() / "harness.zsh",
             "zmodload zsh/zpty\n"
             "zpty z zsh -f -i\n"
             "zpty -w z \"cd ${(q)1}; PS1='> '; bindkey -e; fpath=(${(q)2} \\$fpath);"
             " autoload -Uz compinit; compinit -u -D\"\n"
             "zpty -w z \"compadd() { if [[ \\${@[1,(i)(-|--)]} == *-(O|A|D)\\\\ * ]]; then"
             " builtin compadd \\\"\\$@\\\"; return; fi; local -a h; builtin compadd -A h"
             " \\\"\\$@\\\"; print -rl -- \\$h >> ${(q)3}; }\"\n"
             "zpty -w z \"print -r -- REA''DY\"\n"
             "zpty -r z x '*READY*'\n"
             "zpty -w -n z \"$4\"$'\\t'\n"
             // Keys typed ahead can cut a completion short: the next ones wait until the
             // matches are written down and have stopped coming (every case matches something).
             "integer size=-1 still=0\n"
             "for i in {1..300}; do\n"
             "  if [[ -s $3 ]]; then\n"
             "    if (( $(wc -c < $3) == size )); then (( ++still >= 3 )) && break;\n"
             "    else size=$(wc -c < $3); still=0; fi\n"
             "  fi\n"
             "  sleep 0.1\n"
             "done\n"
             "zpty -w z $'\\C-u'\"print -r -- EN''D\"\n"
             "zpty -r z x '*END*'\n"
             "zpty -d z\n");
  // zsh gets the folder of the scripts and not a file: the harness puts it on fpath, where
  // compinit looks for completion functions. After the harness come $1 the working folder, $2 that
  // folder, $3 the result file and $4 the line.
  ChildProcess shell({"/usr/bin/zsh", "-f", (work.path() / "harness.zsh").string(), dir.string(),
                      kScripts.string(), hits.string(), line},
                     env);
  // The limit must stay above the 30 seconds the harness may spend polling, or a completion
  // without matches would end as a timeout instead of a plain mismatch.
  EXPECT_EQ(shell.wait_exit(std::chrono::seconds(60)), 0) << shell.output();
  // The wrapper creates the file on its first recorded call, so a missing file means that nothing
  // was offered.
  return fs::exists(hits) ? read_file(hits) : "";
}

std::string fish_offers(const Environment& env, const fs::path& dir, const std::string& line) {
  ChildProcess shell({"/usr/bin/fish", "--no-config", "-c",
                      "cd $argv[1]; and source $argv[2]; and complete -C $argv[3]", dir.string(),
                      (kScripts / "kinrollctl.fish").string(), line},
                     env);
  EXPECT_EQ(shell.wait_exit(std::chrono::seconds(60)), 0) << shell.output();
  return shell.output();
}

// One typed line and its offers in all three shells. fish is compared with `offered`; bash and zsh
// with `quoted`, or with `offered` where `quoted` is empty. The ids are put into `line` and
// `offered` but not into `quoted`, so a placeholder there would stay as it is.
struct CompletionCase {
  std::string line;  // {ann} and {bob} stand for the contacts' ids
  std::set<std::string> offered;
  std::set<std::string> quoted = {};  // where bash and zsh insert another text (escaped)
};

std::string with_ids(std::string text, const std::string& ann, const std::string& bob) {
  for (const auto& [key, id] : {std::pair{std::string("{ann}"), ann}, {"{bob}", bob}}) {
    // The search starts again from the beginning after each replacement. It ends because an id is
    // a number and cannot bring the placeholder back.
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) {
      text.replace(at, key.size(), id);
    }
  }
  return text;
}

TEST_F(ShellTest, EachShellCompletesCommandsOptionsContactsAndFiles) {
  const auto ann = add({"Ann Lee"});
  const auto bob = add({"Bob Ng"});
  write_file(files_.path() / "book.vcf", "");
  write_file(files_.path() / "notes.txt", "");
  // The cases take their offers from different places: command names, the options of one command,
  // contact ids, names to search for, fixed words and files. After `delete {ann} ` one id is left,
  // since an id already on the line is not offered twice.
  const std::vector<CompletionCase> cases = {
      {"kinrollctl s", {"search", "show", "status"}},
      {"kinrollctl help st", {"status"}},
      {"kinrollctl show --", {"--help", "--json", "--photo"}},
      {"kinrollctl show ", {"{ann}", "{bob}"}},
      {"kinrollctl delete {ann} ", {"{bob}"}},
      {"kinrollctl search A", {"Ann Lee"}, {"Ann\\ Lee"}},
      {"kinrollctl read-only ", {"on", "off"}},
      {"kinrollctl import b", {"book.vcf"}},
      {"kinrollctl export -o n", {"notes.txt"}},
  };
  const auto environment = env();
  for (const auto& test : cases) {
    const auto line = with_ids(test.line, ann, bob);
    std::set<std::string> offered;
    for (const auto& value : test.offered) offered.insert(with_ids(value, ann, bob));
    const auto quoted = test.quoted.empty() ? offered : test.quoted;
    EXPECT_EQ(lines_of(bash_offers(environment, files_.path(), line)), quoted) << "bash: " << line;
    EXPECT_EQ(lines_of(zsh_offers(environment, files_.path(), line)), quoted) << "zsh: " << line;
    std::set<std::string> fish;  // fish shows each with its description after a tab
    for (const auto& shown : lines_of(fish_offers(environment, files_.path(), line))) {
      fish.insert(shown.substr(0, shown.find('\t')));
    }
    EXPECT_EQ(fish, offered) << "fish: " << line;
  }
  // Contacts are offered by id, and shown with their names where the shell shows descriptions.
  EXPECT_EQ(lines_of(fish_offers(environment, files_.path(), "kinrollctl edit ")),
            (std::set<std::string>{ann + "\tAnn Lee", bob + "\tBob Ng"}));
}

// --- birthdays ---------------------------------------------------------------------------

const std::string kEventCards =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Eve Fox\r\nBDAY:--1231\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Cleo Ray\r\nANNIVERSARY:20100309\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nBDAY:1990-03-10\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Dan Oak\r\nBDAY:2000-02-29\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Gil Ames\r\nBDAY;VALUE=text:circa 1800\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob Ng\r\nBDAY:--0311\r\nEND:VCARD\r\n";

TEST_F(ShellTest, BirthdaysComeSoonestFirstAndDatesWithoutAYearShowNone) {
  // The cards are out of date order on purpose, to show that the command sorts them. Six go in,
  // but the lists below have five lines: the birthday given as free text, "circa 1800", has no day
  // to count to.
  ASSERT_EQ(ctl({"import", "-"}, kEventCards).status, 0);
  struct Day {
    const char* today;
    std::string shown;
  };
  // Seen from 2027-03-10, the anniversary of 9 March was yesterday, so the next is 2028-03-09: 365
  // days off, and 2028 - 2010 = 18 years. 2028 is a leap year, so 29 February exists, 356 days
  // off. The columns are as wide as their widest cell, so the first is one blank narrower in the
  // second list, where "in 59 days" is the longest form.
  const std::vector<Day> days = {
      {"2027-03-10",
       "today        1990-03-10  Ann Lee   birthday (37)\n"
       "tomorrow     03-11       Bob Ng    birthday\n"
       "in 296 days  12-31       Eve Fox   birthday\n"
       "in 356 days  2000-02-29  Dan Oak   birthday (28)\n"
       "in 365 days  2010-03-09  Cleo Ray  anniversary (18)\n"},
      // A 29 February falls on the 28th in other years; a year's last day is followed by the
      // next year's.
      {"2026-12-31",
       "today       12-31       Eve Fox   birthday\n"
       "in 59 days  2000-02-29  Dan Oak   birthday (27)\n"
       "in 68 days  2010-03-09  Cleo Ray  anniversary (17)\n"
       "in 69 days  1990-03-10  Ann Lee   birthday (37)\n"
       "in 70 days  03-11       Bob Ng    birthday\n"},
  };
  for (const auto& day : days) {
    // KINROLLCTL_TODAY replaces the current date; without it the expected day counts would be
    // right on one day alone.
    const auto result = ctl({"birthdays"}, "", {{"KINROLLCTL_TODAY", day.today}});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, day.shown) << day.today;
  }

  const auto as_json = ctl({"birthdays", "--json"}, "", {{"KINROLLCTL_TODAY", "2027-03-10"}});
  ASSERT_EQ(as_json.status, 0) << as_json.output;
  const auto list = nlohmann::json::parse(as_json.output);
  // ASSERT, because the lines below index into a const array, and nlohmann's operator[] does not
  // check the range there.
  ASSERT_EQ(list.size(), 5u) << as_json.output;
  EXPECT_EQ(list[1]["display_name"], "Bob Ng");
  EXPECT_EQ(list[1]["kind"], "birthday");
  // The JSON keeps the vCard form --03-11 for a date without a year, where the table shows 03-11.
  // `year` and `years` are then null and not left out, so a script can count on the keys.
  EXPECT_EQ(list[1]["date"], "--03-11");
  EXPECT_EQ(list[1]["year"], nullptr);
  EXPECT_EQ(list[1]["next"], "2027-03-11");
  EXPECT_EQ(list[1]["days_left"], 1);
  EXPECT_EQ(list[1]["years"], nullptr);
  EXPECT_EQ(list[4]["kind"], "anniversary");
  EXPECT_EQ(list[4]["next"], "2028-03-09");
  EXPECT_EQ(list[4]["years"], 18);

  // The text has the right shape but names a day February does not have. The status is 1, as for a
  // failed command, and not the 2 of a usage error.
  const auto wrong = ctl({"birthdays"}, "", {{"KINROLLCTL_TODAY", "2027-02-30"}});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.output, "kinrollctl: KINROLLCTL_TODAY is not a date (YYYY-MM-DD): 2027-02-30\n");
}

// --- the terminal ------------------------------------------------------------------------

TEST_F(ShellTest, ListOnATerminalIsATableWithEscapedControlCharactersAndAPipeGetsTheLines) {
  const auto ann = add({"Ann Lee", "--phone", "+49 30 1234567", "--email", "ann@example.org"});
  // The name holds a whole escape sequence that would set the window title if it reached a
  // terminal raw, and a tab that would push the columns apart.
  const auto eve = add({"Eve\x1b]0;owned\x07\tRed", "--email", "eve@example.org"});
  // Two columns a character: the columns after the name still line up.
  const auto wang = add({"王芳", "--phone", "+86 10 1234"});
  // Made over D-Bus because `kinrollctl add` wants a name. The reply carries the new id as a
  // uint32, which is read below.
  const auto blank = call("InsertRawContact", [](platform::MessageWriter& w) {
    append_text_dict(w, {{"display_name", ""}});
  });
  ASSERT_TRUE(blank.ok()) << outcome(blank);
  const auto nameless =
      std::to_string(platform::MessageReader(blank.message.get()).read<std::uint32_t>());

  const auto joined = [](const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
  };
  // The daemon sorts the nameless contact first.
  const auto table = ctl_on_terminal({"list"});
  EXPECT_EQ(table.status, 0) << table.output;
  // The name column is 24 wide, the length of the second contact's name once escaped, so the cell
  // plus two blanks makes 26. The Chinese name is two characters but four columns, so 22 blanks
  // follow it. A row ends at its last filled cell, without trailing blanks. The single blank
  // before each id assumes one-digit ids, which a fresh store gives for these four contacts.
  EXPECT_EQ(table.output,
            joined({"ID  NAME                      PHONE           E-MAIL",
                    " " + nameless + "  (no name)",
                    " " + ann + "  Ann Lee                   +49 30 1234567  ann@example.org",
                    " " + eve + "  Eve\\x1b]0;owned\\x07\\tRed                  eve@example.org",
                    " " + wang + "  王芳                      +86 10 1234"}));

  // Piped, the lines stay as scripts read them.
  EXPECT_EQ(ctl({"list"}).output,
            joined({"     " + nameless + "  ", "     " + ann + "  Ann Lee  +49 30 1234567",
                    "     " + eve + "  Eve\x1b]0;owned\x07\tRed",
                    "     " + wang + "  王芳  +86 10 1234"}));
}

TEST_F(ShellTest, SearchAndShowOnATerminalEscapeControlCharactersAndKeepANotesLines) {
  const auto eve = add({"Eve\x1b]0;owned\x07 Red", "--phone", "+49 30 1234567"});
  // AddData takes the contact's id, the row's mimetype and a dictionary of fields, in that order.
  // Going over D-Bus puts the raw escape character into the note, next to a line break that must
  // survive.
  const auto note = call("AddData", [&](platform::MessageWriter& w) {
    w.append(static_cast<std::uint32_t>(std::stoul(eve)));
    w.append(std::string("vnd.android.cursor.item/note"));
    append_text_dict(w, {{"note", "first\x1b[2J\nsecond"}});
  });
  ASSERT_TRUE(note.ok()) << outcome(note);

  const auto found = ctl_on_terminal({"search", "eve"});
  EXPECT_EQ(found.status, 0) << found.output;
  // `search` keeps its plain lines on a terminal too, with the id padded to six places and no
  // heading; it differs from a pipe in the escaping.
  EXPECT_EQ(found.output, "     " + eve + "  Eve\\x1b]0;owned\\x07 Red  +49 30 1234567\n");
  const auto shown = ctl_on_terminal({"show", eve});
  EXPECT_EQ(shown.status, 0) << shown.output;
  EXPECT_EQ(shown.output.substr(0, shown.output.find('\n') + 1), "Eve\\x1b]0;owned\\x07 Red\n");
  // The escape character is spelled out but the line break after it is still a line break:
  // escaping works on each line of the note and not on the note as a whole.
  EXPECT_NE(shown.output.find("first\\x1b[2J\n"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("second\n"), std::string::npos) << shown.output;
  // No raw escape character may be left anywhere in the output, whatever field it came from.
  EXPECT_EQ(shown.output.find('\x1b'), std::string::npos) << shown.output;
}

TEST_F(ShellTest, DeleteSaysWhatItDeletedAndAsksBeforeDeletingSeveral) {
  const auto ann = add({"Ann Lee"});
  const auto bob = add({"Bob Ng"});
  const auto cy = add({"Cy Po"});

  // Without a terminal there is nobody to ask, so several ids without --yes are a usage error,
  // status 2, and nothing is deleted. The declined question below gives 1 instead.
  const auto refused = ctl({"delete", ann, bob});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.output,
            "kinrollctl: delete would delete 2 contacts; pass --yes to delete more than one "
            "without being asked\nRun with --help for more information.\n");

  // The question names the contacts, so a mistyped id can be noticed. The capital N marks "no" as
  // the default.
  const std::string question =
      "Delete these 2 contacts?\n  " + ann + "  Ann Lee\n  " + bob + "  Bob Ng\n[y/N] ";
  const auto declined = ctl_on_terminal({"delete", ann, bob}, "n\n");
  EXPECT_EQ(declined.status, 1);
  EXPECT_EQ(declined.output, question + "Nothing deleted.\n");
  EXPECT_EQ(lines_of(ctl({"list"}).output).size(), 3u) << "nothing was deleted";

  const auto agreed = ctl_on_terminal({"delete", ann, bob}, "y\n");
  EXPECT_EQ(agreed.status, 0);
  EXPECT_EQ(agreed.output, question + "Contact " + ann + " (Ann Lee) deleted.\nContact " + bob +
                               " (Bob Ng) deleted.\n");

  // A single id is deleted without a question, even without a terminal.
  const auto one = ctl({"delete", cy});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.output, "Contact " + cy + " (Cy Po) deleted.\n");
  EXPECT_EQ(ctl({"list"}).output, "");

  const auto again = add({"Di Hu"});
  // 999 does not exist. With --yes the other contact is still deleted, but the status is 1, so a
  // script sees that not everything it named was there.
  const auto yes = ctl({"delete", "--yes", again, "999"});
  EXPECT_EQ(yes.status, 1);
  // The missing id is reported first although it was named second, so it is looked up before the
  // deletion starts.
  EXPECT_EQ(yes.output,
            "kinrollctl: no contact with id 999; `kinrollctl list` shows the ids\n"
            "Contact " +
                again + " (Di Hu) deleted.\n");
}

// --- messages ----------------------------------------------------------------------------

struct MessageCase {
  std::vector<std::string> args;
  int status;
  // The whole output, not a part of it, so a change in wording has to be made here too.
  std::string output;
};

TEST(CtlMessagesTest, MistakesAreNamedWithWhatWasProbablyMeant) {
  const std::string more = "\nRun with --help for more information.\n";
  // A near miss gets a suggestion: "lst" lacks one letter of "list", "serach" has two letters
  // swapped. A word close to nothing, such as "frobnicate" or "--yaml", gets a pointer to the help
  // instead. The last case needs /usr/share/doc to be a directory on the machine that runs the
  // test.
  const std::vector<MessageCase> cases = {
      {{"lst"}, 2, "kinrollctl: unknown command 'lst'; did you mean 'list'?" + more},
      {{"serach", "ann"}, 2, "kinrollctl: unknown command 'serach'; did you mean 'search'?" + more},
      {{"frobnicate"},
       2,
       "kinrollctl: unknown command 'frobnicate'; `kinrollctl help` lists the commands" + more},
      {{"list", "--jsn"},
       2,
       "kinrollctl: unknown option '--jsn' for 'list'; did you mean '--json'?" + more},
      {{"list", "--yaml"},
       2,
       "kinrollctl: unknown option '--yaml' for 'list'; `kinrollctl help list` shows its "
       "options" +
           more},
      {{"--verison"},
       2,
       "kinrollctl: unknown option '--verison'; did you mean '--version'?" + more},
      {{"show", "1", "2"}, 2, "kinrollctl: unexpected argument '2' for 'show'" + more},
      {{"help", "lst"}, 2, "kinrollctl: unknown command 'lst'; did you mean 'list'?" + more},
      {{"import", "/usr/share/doc"},
       2,
       "kinrollctl: import reads vCard files, and /usr/share/doc is a directory; name its files: "
       "kinrollctl import /usr/share/doc/*.vcf" +
           more},
  };
  for (const auto& test : cases) {
    // No bus at all: none of these gets as far as the daemon.
    const auto result = run_ctl({{"PATH", "/usr/bin:/bin"}}, test.args);
    // Names the case by its first argument, so each entry above must have at least one.
    EXPECT_EQ(result.status, test.status) << test.args.front();
    EXPECT_EQ(result.output, test.output);
  }
}

TEST(CtlMessagesTest, HelpAndNoCommandShowTheCommandsAndHelpCommandItsUsage) {
  const Environment env{{"PATH", "/usr/bin:/bin"}};
  const auto help = run_ctl(env, {"help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output, run_ctl(env, {"--help"}).output);
  // The leading blanks and the padding make each text match a row of the command table and not a
  // mention of the word in a sentence.
  for (const auto* line : {"  list     ", "  birthdays", "  help     "}) {
    EXPECT_NE(help.output.find(line), std::string::npos) << line << " in\n" << help.output;
  }
  const auto alone = run_ctl(env, {});
  // Calling it without a command shows the same text as `help`, but as a mistake: the status is 2.
  EXPECT_EQ(alone.status, 2);
  EXPECT_EQ(alone.output, help.output);

  const auto show = run_ctl(env, {"help", "show"});
  EXPECT_EQ(show.status, 0);
  EXPECT_EQ(show.output, run_ctl(env, {"show", "--help"}).output);
  EXPECT_NE(show.output.find("Usage: kinrollctl show [OPTIONS] ID"), std::string::npos)
      << show.output;
}

// --- status ------------------------------------------------------------------------------

TEST(CtlStatusTest, ADaemonThatDoesNotRunIsReportedWithWhatWouldStartIt) {
  PrivateBus bus;  // activates nothing
  TempDir home;
  const auto env = daemon_environment(home.path(), bus.address());
  const auto token = (home.path() / "config/quorvel/contacts/token").string();
  // These two lines follow the daemon line in each of the three answers below, even though no
  // daemon has run in this home and no token has been written.
  const auto rest = "CardDAV user: quorvel\ntoken file:   " + token + "\n";

  // Nothing on this machine outside the home starts it unless kinroll is installed here.
  bool installed = false;
  // A unit or service file of an installed kinroll would change the first two answers, so those
  // two are compared on machines without one.
  for (const char* file :
       {"/usr/share/dbus-1/services/org.quorvel.Contacts1.service",
        "/usr/local/share/dbus-1/services/org.quorvel.Contacts1.service",
        "/usr/lib/systemd/user/kinroll.service", "/usr/local/lib/systemd/user/kinroll.service",
        "/etc/systemd/user/kinroll.service"}) {
    installed = installed || fs::exists(file);
  }
  if (!installed) {
    EXPECT_EQ(run_ctl(env, {"status"}).output,
              "daemon:       not running, and nothing installed starts it: no D-Bus service file "
              "org.quorvel.Contacts1.service and no systemd user unit kinroll.service (install "
              "the package or run `make install`, or start kinroll by hand)\n" +
                  rest);
  }

  // The steps build on each other: nothing installed, then a systemd unit, then a D-Bus service
  // file beside it. The order matters, because the service file takes the place of the unit in the
  // answer once both are there.
  const auto unit = home.path() / "config/systemd/user/kinroll.service";
  fs::create_directories(unit.parent_path());
  write_file(unit, "[Service]\nExecStart=/usr/bin/kinroll\n");
  if (!installed) {
    EXPECT_EQ(run_ctl(env, {"status"}).output,
              "daemon:       not running; `systemctl --user start kinroll.service` starts it (" +
                  unit.string() + ")\n" + rest);
  }

  // Checked on every machine, without the `installed` guard: the service file in the user's own
  // data folder is expected to be the one named.
  const auto service = home.path() / "data/dbus-1/services/org.quorvel.Contacts1.service";
  fs::create_directories(service.parent_path());
  write_file(service, "[D-BUS Service]\nName=org.quorvel.Contacts1\nExec=/usr/bin/kinroll\n");
  const auto status = run_ctl(env, {"status"});
  // A daemon that does not run is an answer and not a failure, so the status is 0.
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.output, "daemon:       not running; the next command starts it (" +
                               service.string() + ")\n" + rest);
  const auto as_json = nlohmann::json::parse(run_ctl(env, {"status", "--json"}).output);
  EXPECT_EQ(as_json["running"], false);
  EXPECT_EQ(as_json["start_file"], service.string());
}

// --- photo -------------------------------------------------------------------------------

TEST_F(ShellTest, ShowPhotoWritesThePhotoAsStored) {
  ASSERT_EQ(ctl({"import", "-"},
                "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\n"
                "PHOTO;ENCODING=b;TYPE=PNG:iVBORw0KGgoA/2tpbnJvbGw=\r\nEND:VCARD\r\n"
                "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob Ng\r\nEND:VCARD\r\n")
                .status,
            0);
  const auto ids = lines_of(ctl({"list"}).output);
  ASSERT_EQ(ids.size(), 2u);
  // Takes the id from the piped `list` line that holds the name. stoi skips the padding in front
  // and stops at the blank after the number. An unknown name gives an empty string.
  const auto id_of = [&](const std::string& name) {
    for (const auto& line : ids) {
      if (line.find(name) != std::string::npos) return std::to_string(std::stoi(line));
    }
    return std::string();
  };
  const auto photo = files_.path() / "ann.png";
  // The older file has other contents and the mode 0600 set below, so that both the replacement
  // and the kept mode can be seen.
  write_file(photo, "an older picture");
  ::chmod(photo.c_str(), 0600);

  const auto written = ctl({"show", "--photo", photo.string(), id_of("Ann Lee")});
  EXPECT_EQ(written.status, 0) << written.output;
  EXPECT_EQ(written.output, "");
  // The length is given because the data holds a zero byte, where a plain string literal would
  // end. 17 is the 8 bytes up to the second line feed, the zero, the 0xff and the 7 letters.
  EXPECT_EQ(read_file(photo), std::string("\x89PNG\r\n\x1a\n\0\xffkinroll", 17));
  struct stat info {};
  ASSERT_EQ(::stat(photo.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the replaced file keeps its mode";

  // A contact without a photo must leave the target alone: the last check finds the picture
  // written for the other contact still there, neither emptied nor removed.
  const auto none = ctl({"show", "--photo", photo.string(), id_of("Bob Ng")});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.output, "kinrollctl: contact " + id_of("Bob Ng") + " has no photo\n");
  EXPECT_EQ(read_file(photo), std::string("\x89PNG\r\n\x1a\n\0\xffkinroll", 17));
}

}  // namespace
}  // namespace kinroll::testing
