// show --photo: the contact's photo, byte for byte as stored, into a file.

#include <iostream>
#include <optional>

#include "ctl/commands.hpp"
#include "ctl/contacts_client.hpp"
#include "ctl/ctl_error.hpp"
#include "ctl/output_file.hpp"
#include "model/data_fields.hpp"

namespace kinroll::ctl {
namespace {

// The bytes of the contact's photo: the primary one when it has several.
std::optional<model::Bytes> stored_photo(const std::vector<DataRowInfo>& rows) {
  const DataRowInfo* chosen = nullptr;
  for (const auto& row : rows) {
    const auto photo = row.fields.find("photo");
    if (photo == row.fields.end() || !std::holds_alternative<model::Bytes>(photo->second)) {
      continue;
    }
    if (std::get<model::Bytes>(photo->second).empty()) continue;
    if (!chosen || (row.is_primary && !chosen->is_primary)) chosen = &row;
  }
  if (!chosen) return std::nullopt;
  return std::get<model::Bytes>(chosen->fields.at("photo"));
}

}  // namespace

int run_show_photo(std::uint32_t id, const std::string& file) {
  // Opened first, as export does: a target that cannot be written is refused at once, and
  // one that is not committed is left as it was.
  std::optional<OutputFile> output;
  if (file != "-") output.emplace(file);
  auto client = ContactsClient::connect();
  client.get_existing(id);
  const auto photo = stored_photo(client.query_data(id, std::string(model::kMimePhoto)));
  if (!photo) throw CtlError("contact " + std::to_string(id) + " has no photo");
  auto& out = output ? output->stream() : std::cout;
  out.write(reinterpret_cast<const char*>(photo->data()),
            static_cast<std::streamsize>(photo->size()));
  if (output) output->commit();
  return 0;
}

}  // namespace kinroll::ctl
