#pragma once
// Running the user's editor on a file, the way git does: $VISUAL, else $EDITOR, else vi, as a
// shell command line with the file as its argument.

#include <filesystem>
#include <string>

namespace kinroll::ctl {

// The editor command line from the environment.
std::string editor_command();

// Runs `command` on `file` and waits; throws CtlError when it cannot run or fails.
void run_editor(const std::string& command, const std::filesystem::path& file);

}  // namespace kinroll::ctl
