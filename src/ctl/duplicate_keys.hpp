#pragma once
// What makes two contacts look like one person: the keys a contact is known by (its e-mail
// addresses, its phone numbers, its name together with another detail), each with the words
// that say why. Contacts that share a key are probably one person; the same key of a card being
// imported finds the contact already in the book.

#include <string>
#include <string_view>
#include <vector>

#include "ctl/book_view.hpp"
#include "model/data_fields.hpp"
#include "vcard/card_reader.hpp"

namespace kinroll::ctl {

struct DuplicateKey {
  std::string key;     // compared: its kind and the value in its compared form
  std::string reason;  // said: "same e-mail address ann@example.org"

  bool operator==(const DuplicateKey&) const = default;
};

// A number needs this many digits to tell a person by itself; a shorter one (an extension, a
// service number) tells only with the same name.
inline constexpr std::size_t kMinIdentifyingDigits = 7;

// The mimetypes whose rows the keys are made of.
std::vector<std::string_view> duplicate_key_mimetypes();

// The keys of a stored contact and of a read card, each once.
std::vector<DuplicateKey> duplicate_keys(const StoredContact& contact);
std::vector<DuplicateKey> duplicate_keys(const vcard::ReadCard& card);

// An e-mail address as it is compared: the domain case folded, as mail treats it; the local part
// without ASCII case, as the common mail services treat it (a local part outside ASCII is
// compared as written).
std::string email_key(std::string_view address);

// The compared form of a phone row's number: its normalised number ("normalized_number", else
// made from "number"); empty when the number has no digits.
std::string phone_key(const model::FieldMap& fields);

// One detail of a contact in its compared form: the e-mail address and the number in their
// compared forms, a nickname folded, any other row by all its fields but its type and label
// (an event's type is part of it: a birthday is not an anniversary), a kept property by its
// name, parameters and value.
std::string detail_identity(std::string_view mimetype, const model::FieldMap& fields);

}  // namespace kinroll::ctl
