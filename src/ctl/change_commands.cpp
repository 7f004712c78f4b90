// add and delete: single changes through the D-Bus API.

#include <unistd.h>

#include <iostream>
#include <set>

#include "ctl/card_changes.hpp"
#include "ctl/commands.hpp"
#include "ctl/contacts_client.hpp"
#include "ctl/ctl_error.hpp"
#include "ctl/terminal.hpp"
#include "ctl/terminal_text.hpp"
#include "model/data_fields.hpp"
#include "platform/bus_error.hpp"

namespace kinroll::ctl {

int run_add(const AddOptions& options) {
  auto client = ContactsClient::connect();
  // One batch, so that a contact is never left without its numbers.
  std::vector<BatchOp> ops;
  // Goes first because the rows below refer to it as @0, the first insert_raw of the batch, and
  // because the first id returned is printed as the new contact's.
  ops.push_back({"insert_raw", "", {{"display_name", options.name}}});
  ops.push_back({"add_data",
                 "@0",
                 {{"mimetype", std::string(model::kMimeName)}, {"display_name", options.name}}});
  for (const auto& phone : options.phones) {
    // The daemon gives each number its normalised form.
    ops.push_back(
        {"add_data", "@0", {{"mimetype", std::string(model::kMimePhone)}, {"number", phone}}});
  }
  for (const auto& email : options.emails) {
    ops.push_back(
        {"add_data", "@0", {{"mimetype", std::string(model::kMimeEmail)}, {"address", email}}});
  }
  const auto ids = client.apply_batch(ops);
  std::cout << ids.front() << '\n';
  return 0;
}

// Works in two passes: each id is looked up before the question is asked, and only then is
// anything deleted. An id that does not exist makes the status 1 but does not stop the others.
int run_delete(const std::vector<std::uint32_t>& ids, bool yes) {
  auto client = ContactsClient::connect();
  int status = 0;
  // Those that exist, each once, with the names they are reported by.
  std::vector<std::pair<std::uint32_t, std::string>> found;
  std::set<std::uint32_t> seen;
  for (const auto id : ids) {
    if (!seen.insert(id).second) continue;
    try {
      found.emplace_back(id, client.get_existing(id).display_name);
    } catch (const CtlError& error) {
      std::cerr << "kinrollctl: " << error.what() << '\n';
      status = 1;
    }
  }
  // Counts the contacts found, not the ids given: 7 7 99 with no contact 99 leaves one, which is
  // deleted without asking.
  if (found.size() > 1 && !yes) {
    if (!is_terminal(STDIN_FILENO)) {
      throw UsageError("delete would delete " + std::to_string(found.size()) +
                       " contacts; pass --yes to delete more than one without being asked");
    }
    std::cerr << "Delete these " << found.size() << " contacts?\n";
    for (const auto& [id, name] : found)
      std::cerr << "  " << id << "  " << terminal_safe(name) << '\n';
    std::cerr << "[y/N] " << std::flush;
    std::string answer;
    // End of input counts as no, and so does any answer but these three, such as "Yes".
    if (!std::getline(std::cin, answer) || (answer != "y" && answer != "Y" && answer != "yes")) {
      std::cerr << "Nothing deleted.\n";
      return 1;
    }
  }
  for (const auto& [id, name] : found) {
    try {
      client.delete_raw_contact(id);
    } catch (const platform::ErrorReply& error) {
      // The contact can vanish between the lookup and this call, which is reported like an unknown
      // id. Any other error reply ends the command, and the contacts deleted so far stay deleted.
      if (error.name() != kNotFoundError) throw;
      std::cerr << "kinrollctl: " << no_such_contact(id).what() << '\n';
      status = 1;
      continue;
    }
    std::cout << "Contact " << id << (name.empty() ? "" : " (" + for_stdout(name) + ")")
              << " deleted.\n";
  }
  return status;
}

}  // namespace kinroll::ctl
