// add and delete: single changes through the D-Bus API.

#include <iostream>

#include "ctl/card_changes.hpp"
#include "ctl/commands.hpp"
#include "ctl/contacts_client.hpp"
#include "ctl/ctl_error.hpp"
#include "model/data_fields.hpp"
#include "platform/bus_error.hpp"

namespace kinroll::ctl {

int run_add(const AddOptions& options) {
  auto client = ContactsClient::connect();
  // One batch, so that a contact is never left without its numbers.
  std::vector<BatchOp> ops;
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

int run_delete(const std::vector<std::uint32_t>& ids) {
  auto client = ContactsClient::connect();
  int status = 0;
  for (const auto id : ids) {
    try {
      client.delete_raw_contact(id);
    } catch (const platform::ErrorReply& error) {
      if (error.name() != kNotFoundError) throw;
      std::cerr << "kinrollctl: " << no_such_contact(id).what() << '\n';
      status = 1;
    }
  }
  return status;
}

}  // namespace kinroll::ctl
