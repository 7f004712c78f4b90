/*
 * Puts the program's own wording around CLI11's parsing. answer_before_parsing runs first and
 * either settles the call or checks the leading words, then tells CLI11 to keep surplus arguments;
 * check_leftovers runs after parsing and reports what was kept. Unknown names travel as
 * UsageError, with a hint from closest or, when nothing is near, a pointer to the help command.
 */
#include "ctl/usage_messages.hpp"

#include <iostream>
#include <string_view>

#include "ctl/command_names.hpp"
#include "ctl/completion.hpp"
#include "ctl/ctl_error.hpp"
#include "ctl/suggestion.hpp"
#include "platform/command_line_exit.hpp"

namespace kinroll::ctl {
namespace {

std::string usage_of(const CLI::App& app) {
  return app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
}

std::string did_you_mean(const std::string& word, const std::vector<std::string>& candidates) {
  const auto meant = closest(word, candidates);
  return meant ? "; did you mean '" + *meant + "'?" : "";
}

UsageError unknown_command(CLI::App& app, const std::string& name) {
  const auto hint = did_you_mean(name, command_names(app));
  return UsageError("unknown command '" + name + "'" +
                    (hint.empty() ? "; `kinrollctl help` lists the commands" : hint));
}

UsageError unknown_option(const CLI::App& command, bool top, const std::string& name) {
  auto hint = did_you_mean(name, option_names(command));
  if (hint.empty()) {
    hint = top ? "; `kinrollctl help` shows the options"
               : "; `kinrollctl help " + command.get_name() + "` shows its options";
  }
  return UsageError("unknown option '" + name + "'" +
                    (top ? "" : " for '" + command.get_name() + "'") + hint);
}

// Throws UsageError for the first argument `command` did not take, if any.
void throw_for_leftover(CLI::App& command, bool top) {
  const auto leftovers = command.remaining();
  if (leftovers.empty()) return;
  const auto& word = leftovers.front();
  // A lone "-" counts as a plain argument, not as an option.
  if (word.size() > 1 && word[0] == '-') {
    // Drops an attached value, so "--sort=name" is reported as "--sort"; without "=" the whole
    // word stays.
    const auto name = word.substr(0, word.find('='));
    throw unknown_option(command, top, name);
  }
  throw UsageError("unexpected argument '" + word + "'" +
                   (top ? "" : " for '" + command.get_name() + "'"));
}

}  // namespace

CLI::App* add_help_command(CLI::App& app, std::string& topic) {
  auto* help = app.add_subcommand("help", "Show the commands, or the usage of one command");
  help->add_option("COMMAND", topic, "Command to show the usage of");
  return help;
}

int run_help(CLI::App& app, const std::string& topic) {
  if (topic.empty()) {
    std::cout << usage_of(app);
    return 0;
  }
  auto* command = find_command(app, topic);
  if (!command) throw unknown_command(app, topic);
  // The application's name goes in front of the topic so that the usage shows the command as it is
  // typed.
  std::cout << command->get_formatter()->make_help(command, app.get_name() + " " + topic,
                                                   CLI::AppFormatMode::Normal);
  return 0;
}

std::optional<int> answer_before_parsing(CLI::App& app, int argc, char** argv) {
  // Tested before the checks below: the words that follow go to run_complete as they stand, and
  // with none the vector is empty.
  if (argc > 1 && std::string_view(argv[1]) == kCompleteCommand) {
    return run_complete(app, std::vector<std::string>(argv + 2, argv + argc));
  }
  if (argc <= 1) {
    std::cout << usage_of(app);
    return platform::kUsageStatus;
  }
  // The first word that is no option names the command.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") break;
    if (word.starts_with("-")) {
      const auto name = word.substr(0, word.find('='));
      if (!app.get_option_no_throw(name)) throw unknown_option(app, true, name);
      continue;
    }
    if (!find_command(app, word)) throw unknown_command(app, word);
    break;
  }
  // Reached only when the leading words have passed: from here on CLI11 keeps surplus arguments in
  // remaining(), where throw_for_leftover finds them.
  app.allow_extras();
  for (auto* command : commands(app)) command->allow_extras();
  return std::nullopt;
}

void check_leftovers(CLI::App& app) {
  throw_for_leftover(app, true);
  // Without a filter get_subcommands gives the commands that were parsed, so this loop finds
  // something only after parsing.
  for (auto* command : app.get_subcommands()) throw_for_leftover(*command, false);
}

}  // namespace kinroll::ctl
