/*
 * Lists commands and options by asking the CLI11 objects themselves, so that a command added to
 * the parser turns up here without a second table to keep.
 */
#include "ctl/command_names.hpp"

namespace kinroll::ctl {

std::vector<CLI::App*> commands(CLI::App& app) {
  // Called without a filter, CLI11 returns only the subcommands already parsed; one that accepts
  // everything returns all defined ones.
  return app.get_subcommands([](CLI::App*) { return true; });
}

std::vector<std::string> command_names(CLI::App& app) {
  std::vector<std::string> names;
  for (const auto* command : commands(app)) names.push_back(command->get_name());
  return names;
}

CLI::App* find_command(CLI::App& app, const std::string& name) {
  for (auto* command : commands(app)) {
    if (command->get_name() == name) return command;
  }
  return nullptr;
}

std::vector<std::string> option_names(const CLI::App& command) {
  std::vector<std::string> names;
  for (const auto* option : command.get_options()) {
    if (!option->nonpositional()) continue;
    for (const auto& name : option->get_lnames()) names.push_back("--" + name);
    for (const auto& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

}  // namespace kinroll::ctl
