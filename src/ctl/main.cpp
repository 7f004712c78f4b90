// kinrollctl: the address book from the shell, through the contacts daemon's D-Bus API.

#include <sqlite3.h>

#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>

#include "ctl/commands.hpp"
#include "ctl/ctl_error.hpp"
#include "ctl/duplicate_commands.hpp"
#include "ctl/standard_output.hpp"
#include "ctl/usage_messages.hpp"
#include "platform/bus_error.hpp"
#include "platform/command_line_exit.hpp"
#include "version.hpp"

namespace {

using namespace kinroll::ctl;

using kinroll::platform::kUsageStatus;

// Each subcommand binds its options to local variables by reference, and parsing fills them in, so
// those variables have to stay alive until the dispatch at the end. A usage mistake found after
// parsing is thrown as UsageError and gets its message and status from reported().
int run(int argc, char** argv) {
  CLI::App app("kinrollctl: import, export, search and edit the Quorvel address book",
               "kinrollctl");
  // Demands exactly one subcommand, which is what lets several commands share one variable such as
  // `json`, `id` or `people` without mixing up their values.
  app.require_subcommand(1);
  app.set_version_flag("--version", "kinrollctl " + std::string(kinroll::kVersion));

  ImportOptions import_options;
  auto* import = app.add_subcommand("import", "Import vCard files (2.1, 3.0, 4.0)");
  import->add_option("FILE", import_options.files, "vCard files; - reads standard input")
      ->required();
  import->add_option("--account", import_options.account, "Account to import into")
      ->capture_default_str();

  ExportOptions export_options;
  auto* exporting = app.add_subcommand("export", "Write contacts as vCard 3.0");
  exporting->add_option("-o,--output", export_options.output, "File to write (default stdout)")
      ->type_name("FILE");
  exporting->add_option("ID", export_options.ids, "Contacts to export (default all)");

  // One flag serves every command with --json; it stays false unless the command that was given
  // sets it.
  bool json = false;
  auto* list = app.add_subcommand("list", "List every contact");
  list->add_flag("--json", json, "JSON output");

  std::vector<std::string> words;
  auto* search = app.add_subcommand(
      "search", "Find contacts by name, nickname, organisation, e-mail or phone number");
  search->add_option("TEXT", words, "Words (in any order) or a phone number to look for")
      ->required();
  search->add_flag("--json", json, "JSON output");

  // Filled by either email or phone. Only email registers --remove-first-line, so for phone that
  // field keeps its default.
  PeopleQueryOptions people;
  auto* email = app.add_subcommand(
      "email", "The e-mail addresses of the people found, for mutt, neomutt and aerc");
  email->add_option("TEXT", people.words, "Words or a phone number to look for")->required();
  email->add_flag("--parsable", people.parsable,
                  "A first line, then address<TAB>name<TAB>type lines (mutt's query_command)");
  // needs() makes --remove-first-line alone a parse error. get_option looks the other flag up by
  // name and throws when it is unknown, so --parsable has to be registered first.
  email
      ->add_flag("--remove-first-line", people.remove_first_line,
                 "With --parsable: without the first line (aerc's address-book-cmd)")
      ->needs(email->get_option("--parsable"));
  auto* phone = app.add_subcommand("phone", "The phone numbers of the people found");
  phone->add_option("TEXT", people.words, "Words or a phone number to look for")->required();
  phone->add_flag("--parsable", people.parsable, "number<TAB>name<TAB>type lines");

  // Shared by show and edit. A number that does not fit in 32 unsigned bits fails in parsing and
  // reaches neither command.
  std::uint32_t id = 0;
  auto* show = app.add_subcommand("show", "Show one contact");
  show->add_option("ID", id, "Contact id")->required();
  show->add_flag("--json", json, "JSON output");
  // Empty means that no photo was asked for; the dispatch chooses between the page and the photo
  // by this.
  std::string photo_file;
  show->add_option("--photo", photo_file, "Write the contact's photo, as stored, to FILE")
      ->type_name("FILE");

  AddOptions add_options;
  // Kept apart from add_options.name so that a name given both ways can be noticed; the dispatch
  // folds the two into one.
  std::string positional_name;
  auto* add = app.add_subcommand("add", "Add a contact");
  add->add_option("NAME", positional_name, "Name of the contact");
  add->add_option("--name", add_options.name, "Name of the contact");
  add->add_option("--phone", add_options.phones, "Phone number (repeatable)");
  add->add_option("--email", add_options.emails, "E-mail address (repeatable)");

  auto* edit = app.add_subcommand("edit", "Edit a contact as a vCard in $VISUAL or $EDITOR");
  edit->add_option("ID", id, "Contact id")->required();

  std::vector<std::uint32_t> ids;
  auto* remove = app.add_subcommand("delete", "Delete contacts");
  remove->add_option("ID", ids, "Contact ids")->required();
  bool yes = false;
  remove->add_flag("-y,--yes", yes, "Delete more than one contact without asking");

  auto* birthdays = app.add_subcommand(
      "birthdays", "List birthdays, anniversaries and other yearly days, the next first");
  birthdays->add_flag("--json", json, "JSON output");

  auto* status = app.add_subcommand("status", "Show whether the daemon runs and how to reach it");
  status->add_flag("--json", json, "JSON output");

  // Stays empty when SETTING is left out, and that is how run_read_only learns that it should show
  // the setting. The check admits no other word than on or off.
  std::string read_only_setting;
  auto* read_only = app.add_subcommand(
      "read-only", "Keep CardDAV clients (the desktop, sync tools) from changing the book");
  read_only->add_option("SETTING", read_only_setting, "on or off; without it, show the setting")
      ->check(CLI::IsMember({"on", "off"}));
  read_only->add_flag("--json", json, "JSON output");

  auto* duplicates =
      app.add_subcommand("duplicates", "List contacts that look like one person, and why");
  duplicates->add_flag("--json", json, "JSON output");

  // The order of the ids matters, as the first one survives. Parsing accepts a single id or a
  // repeated one; run_merge refuses those with a UsageError before it connects to the daemon.
  MergeOptions merge_options;
  auto* merge =
      app.add_subcommand("merge", "Make contacts one: the first ID keeps the details of all");
  merge->footer(
      "The first ID is the contact kept: it takes every detail of the others that it does not "
      "hold yet, and the others are deleted, all in one change.");
  merge->add_option("ID", merge_options.ids, "Contact ids; the first is the one kept")->required();
  merge->add_flag("--dry-run", merge_options.dry_run,
                  "Show the merged card (vCard) and change nothing");

  std::string help_topic;
  auto* help = add_help_command(app, help_topic);

  // Sees the raw arguments before CLI11 does. The test is whether there is an answer, not its
  // value, so a status of 0 also ends the run here.
  if (const auto answered = answer_before_parsing(app, argc, argv)) return *answered;
  // The same convention: a status, even 0, means the run is over, and nothing means the variables
  // above now hold the parsed values.
  if (const auto exit_status = kinroll::platform::parse_or_exit(app, argc, argv)) {
    return *exit_status;
  }
  // Needs the parsed app, and comes before the dispatch so that an exception from it ends the run
  // before a command has done anything.
  check_leftovers(app);

  // A subcommand converts to true when it was named on the command line. Since just one can be,
  // the order of these tests does not affect the result.
  if (*help) return run_help(app, help_topic);

  if (*import) return run_import(import_options);
  if (*exporting) return run_export(export_options);
  if (*list) return run_list(json);
  if (*search) return run_search(words, json);
  if (*email) return run_email(people);
  if (*phone) return run_phone(people);
  if (*show) {
    // With --photo the command writes a file instead of a page, so --json has nothing to apply to
    // and the pair is refused before anything is loaded.
    if (photo_file.empty()) return run_show(id, json);
    if (json) throw UsageError("show writes either the photo (--photo) or the page (--json)");
    return run_show_photo(id, photo_file);
  }
  if (*add) {
    // Two names are refused even when they are equal: `add Ann --name Ann` is a usage error.
    if (!positional_name.empty() && !add_options.name.empty()) {
      throw UsageError("give the name once: as NAME or with --name");
    }
    // From here on only add_options.name counts. It is still empty after `add --phone 123` or `add
    // ""`, and the next test turns both away.
    if (add_options.name.empty()) add_options.name = positional_name;
    if (add_options.name.empty()) throw UsageError("add needs a name: kinrollctl add NAME");
    return run_add(add_options);
  }
  if (*edit) return run_edit(id);
  if (*remove) return run_delete(ids, yes);
  if (*birthdays) return run_birthdays(json);
  if (*status) return run_status(json);
  if (*duplicates) return run_duplicates(json);
  if (*merge) return run_merge(merge_options);
  if (*read_only) return run_read_only(read_only_setting, json);
  // Reached when no test above matched, for instance after a subcommand was registered without a
  // line of its own here.
  return kUsageStatus;
}

// Runs `body`, turning each failure into its message on stderr and its exit status.
template <class Body>
int reported(Body&& body) {
  // The first matching handler wins, so the specific types have to stand before std::exception. An
  // exception of a type not derived from it passes through.
  try {
    return body();
  } catch (const UsageError& error) {
    std::cerr << "kinrollctl: " << error.what() << "\nRun with --help for more information.\n";
    return kUsageStatus;
  } catch (const kinroll::platform::ErrorReply& error) {
    std::cerr << "kinrollctl: the contacts daemon refused: " << error.what() << " (" << error.name()
              << ")\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "kinrollctl: " << error.what() << '\n';
    return 1;
  }
}

}  // namespace

// The command and the final flush of its output run in separate reported() calls, so a failed
// write gets its own message even when the command itself already failed.
int main(int argc, char** argv) {
  // Nothing reads SQLite's memory statistics, and keeping them takes a global mutex on every
  // allocation, which the threads of a search would queue on. Before SQLite is first used.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  StandardOutput standard_output;
  const int status = reported([&] { return run(argc, argv); });
  // Whatever the command, output that did not arrive makes it a failure.
  const int written = reported([&] {
    standard_output.finish();
    return 0;
  });
  // The command's own failure takes precedence. With status 0 and written 1 the program exits with
  // 1; with a usage error and written 1 it exits with the usage status.
  return status != 0 ? status : written;
}
