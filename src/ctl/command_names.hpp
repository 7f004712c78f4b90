#pragma once
// The commands and options kinrollctl's command line knows, read from its CLI11 definition, for
// the messages about mistyped ones and for shell completion.

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace kinroll::ctl {

// The commands, in the order they were defined.
std::vector<CLI::App*> commands(CLI::App& app);
std::vector<std::string> command_names(CLI::App& app);
// A command by name; nullptr when there is none.
CLI::App* find_command(CLI::App& app, const std::string& name);

// Every name of the options of `command` as written on a command line ("--json", "-o").
std::vector<std::string> option_names(const CLI::App& command);

}  // namespace kinroll::ctl
