#pragma once
// What kinrollctl answers before and after CLI11 reads the command line: the commands when it
// is given none, `help [COMMAND]`, and usage errors that name the unknown command, option or
// argument with the one probably meant ("unknown command 'lst'; did you mean 'list'?").

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

namespace kinroll::ctl {

// Adds `help [COMMAND]`; the command's name goes to `topic`.
CLI::App* add_help_command(CLI::App& app, std::string& topic);
// Prints the usage of kinrollctl (its commands), or of the command `topic`; throws UsageError
// for a command that does not exist.
int run_help(CLI::App& app, const std::string& topic);

// Everything that is answered before parsing: shell completion (`__complete`), the commands
// when none is given, and an unknown command (UsageError). Nothing when parsing is to go on.
// Call it once every command is defined; from then on, arguments no command takes are left
// for check_leftovers instead of being refused by CLI11 in its own words.
std::optional<int> answer_before_parsing(CLI::App& app, int argc, char** argv);

// Throws UsageError naming the first argument that no command took.
void check_leftovers(CLI::App& app);

}  // namespace kinroll::ctl
