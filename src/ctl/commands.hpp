#pragma once
// kinrollctl's subcommands. Each returns the exit status (0 success, 1 failure) and throws
// CtlError for a failure that ends it; messages go to standard error.

#include <cstdint>
#include <string>
#include <vector>

namespace kinroll::ctl {

struct ImportOptions {
  std::vector<std::string> files;  // "-" is standard input
  std::string account = "import";
};
int run_import(const ImportOptions& options);

struct ExportOptions {
  std::string output;  // empty or "-": standard output
  std::vector<std::uint32_t> ids;
};
int run_export(const ExportOptions& options);

int run_list(bool json);
// `words`: the query, several words of the command line.
int run_search(const std::vector<std::string>& words, bool json);

struct PeopleQueryOptions {
  std::vector<std::string> words;
  bool parsable = false;           // tab-separated lines for programs
  bool remove_first_line = false;  // email --parsable: without the line mutt shows
};
int run_email(const PeopleQueryOptions& options);
int run_phone(const PeopleQueryOptions& options);
int run_show(std::uint32_t id, bool json);

struct AddOptions {
  std::string name;
  std::vector<std::string> phones;
  std::vector<std::string> emails;
};
int run_add(const AddOptions& options);
int run_edit(std::uint32_t id);
// More than one contact is deleted only when `yes`, or when the user says so on a terminal.
int run_delete(const std::vector<std::uint32_t>& ids, bool yes);
int run_status(bool json);
// `setting`: "on", "off", or empty to show it.
int run_read_only(const std::string& setting, bool json);

// Writes the contact's photo, as stored, to `file` ("-": standard output).
int run_show_photo(std::uint32_t id, const std::string& file);
int run_birthdays(bool json);
// For tests only: the day `birthdays` counts from (YYYY-MM-DD) instead of today.
inline constexpr const char* kTodayVariable = "KINROLLCTL_TODAY";

// The account type of imported contacts.
inline constexpr const char* kImportAccountType = "org.quorvel.vcard-import";

}  // namespace kinroll::ctl
