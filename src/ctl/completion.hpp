#pragma once
// Shell completion: the shells' scripts (data/completion/) ask kinrollctl itself what may come
// next, so that they follow its commands and options and offer the book's contacts.
//
//   kinrollctl __complete WORD... CURRENT
//
// WORD... are the words after the program name, CURRENT the word being completed (maybe
// empty). The answer's first line is ":files" when file names fit there (the shell completes
// them itself) or ":words"; then one candidate per line, with a tab and its description when
// it has one ("12<TAB>Ann Lee" for a contact). It never starts the daemon: contacts come from
// the database as it is, and none when there is no database yet.

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace kinroll::ctl {

inline constexpr const char* kCompleteCommand = "__complete";

int run_complete(CLI::App& app, const std::vector<std::string>& words);

}  // namespace kinroll::ctl
