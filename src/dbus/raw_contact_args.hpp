#pragma once
// The four string columns of a raw contact, read from a caller's a{sv}.

#include <functional>
#include <optional>
#include <string>

#include "db/raw_contacts.hpp"
#include "dbus/codec.hpp"

namespace kinroll::dbus {

struct RawContactTexts {
  std::optional<std::string> account_name;
  std::optional<std::string> account_type;
  std::optional<std::string> display_name;
  std::optional<std::string> sourceid;
};

// The string of one entry, or the caller's error for anything else (expect_text for methods).
using TextOf = std::function<std::string(const std::string& key, DecodedValue value)>;

// Every entry must hold a string, checked in order before its key is looked at; keys other
// than the four columns are then dropped.
RawContactTexts raw_contact_texts(DecodedEntries entries, const TextOf& text_of);

// A new raw contact; without an account type it belongs to this device's local account.
db::NewRawContact new_raw_contact(RawContactTexts texts);

// A patch setting the columns that were given and leaving the rest unchanged.
db::RawContactPatch raw_contact_patch(RawContactTexts texts);

}  // namespace kinroll::dbus
