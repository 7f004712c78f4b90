#pragma once
// What kinrollctl prints: contact lists and contact pages, as text for people and as JSON for
// scripts.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/contacts_client.hpp"
#include "ctl/people_records.hpp"

namespace kinroll::ctl {

// One line of `list` and `search`: the raw contact id every other command takes.
struct ListedContact {
  std::int64_t id = 0;
  std::string display_name;
  std::string phone_number;
  std::optional<std::int32_t> phone_type;
  std::string phone_label;
  std::vector<TypedValue> emails;  // --json, and a terminal's table
};

void print_list(std::ostream& out, const std::vector<ListedContact>& contacts, bool json);

// The page of `show`: the contact's name, then its rows by kind.
void print_contact(std::ostream& out, const RawContactInfo& raw,
                   const std::vector<DataRowInfo>& rows, bool json);

// The readable name of an Android type code of a mimetype ("mobile" for phone type 2), or the
// custom label for code 0; empty when there is nothing to say.
std::string type_name(const std::string& mimetype, const model::FieldMap& fields);
// The same for a phone number's or an e-mail address's code and label.
std::string type_name(std::string_view mimetype, const TypedValue& value);

}  // namespace kinroll::ctl
