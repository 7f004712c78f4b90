#pragma once
// What the people commands (search, email, phone) read of one live raw contact.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kinroll::ctl {

// An e-mail address or a phone number with its Android type code and custom label.
struct TypedValue {
  std::string value;
  std::optional<std::int32_t> type;
  std::string label;
  bool is_primary = false;
  bool is_super_primary = false;
};

struct PersonRecord {
  std::int64_t raw_id = 0;
  std::int64_t contact_id = 0;
  std::string display_name;  // the aggregated contact's
  // The names (formatted, each part, phonetic, nickname), organisations and departments and
  // e-mail addresses, a line feed after each.
  std::string searchable;
  std::vector<TypedValue> emails;  // by ascending row id
  std::vector<TypedValue> phones;  // by ascending row id
};

// 2 for a super-primary row, 1 for a primary one, else 0.
int primacy(const TypedValue& value);

// The main one of `values` (by ascending row id), as the store picks a contact's phone for a
// list (super-primary first, then primary, then the lowest row id): the super-primary one,
// else a primary one, else the first; empty values never; nothing when there is none.
const TypedValue* main_value(const std::vector<TypedValue>& values);

}  // namespace kinroll::ctl
