/*
 * Turns listed contacts into a JSON array, one object each in the order given, with the phone's
 * and each address's type both as a name and as its numeric code.
 */
#include "ctl/listed_json.hpp"

#include "model/data_fields.hpp"

namespace kinroll::ctl {
namespace {

// A missing type becomes null, which keeps it apart from a stored code of 0.
nlohmann::json type_code_json(const std::optional<std::int32_t>& type) {
  return type ? nlohmann::json(*type) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json listed_json(const std::vector<ListedContact>& contacts) {
  auto list = nlohmann::json::array();
  for (const auto& contact : contacts) {
    auto emails = nlohmann::json::array();
    for (const auto& email : contact.emails) {
      emails.push_back({{"address", email.value},
                        {"type", type_name(model::kMimeEmail, email)},
                        {"type_code", type_code_json(email.type)}});
    }
    // `type_name` takes a TypedValue, while the contact holds its phone's type and label as
    // separate fields.
    TypedValue phone;
    phone.type = contact.phone_type;
    phone.label = contact.phone_label;
    list.push_back({{"id", contact.id},
                    {"display_name", contact.display_name},
                    {"phone", contact.phone_number},
                    {"phone_type", type_name(model::kMimePhone, phone)},
                    {"phone_type_code", type_code_json(contact.phone_type)},
                    {"emails", emails}});
  }
  return list;
}

}  // namespace kinroll::ctl
