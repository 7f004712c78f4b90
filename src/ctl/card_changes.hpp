#pragma once
// From read cards to the daemon's batch operations, and the test whether a card would change
// a stored raw contact at all.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/book_view.hpp"
#include "ctl/contacts_client.hpp"
#include "vcard/card_reader.hpp"

namespace kinroll::ctl {

// The account a raw contact is created in.
struct Account {
  std::string type;
  std::string name;
};

// Appends the operations that create the card as a new raw contact: an insert_raw, then one
// add_data per row against it. `insert_index` is the number of insert_raw operations already
// in `ops` (the back-reference of the new one).
void append_creation(std::vector<BatchOp>& ops, std::size_t insert_index,
                     const vcard::ReadCard& card, const Account& account,
                     const std::string& sourceid);

// Appends the operations that replace the stored contact's rows by the card's: its display
// name, the removal of every stored row, one add_data per new row. A contact without a kept UID
// keeps the UID it is served under: the card's is left out.
void append_replacement(std::vector<BatchOp>& ops, const StoredContact& stored,
                        const vcard::ReadCard& card);

// Whether storing the card would leave the contact as it is: the same display name and rows as
// stored, or the same as the card the vCard writer makes of the stored contact (so that a card
// exported from this address book reads as unchanged even where the card cannot carry every
// stored column). The PREF mark is not compared: the D-Bus API cannot set it, nor the card's UID
// where the replacement would leave it out.
bool same_content(const vcard::ReadCard& card, const StoredContact& stored);

// Puts U+FFFD in place of every character of the card's texts (display name, UID, every text
// field) that the bus cannot carry, so that the card can be sent with the rest of what it
// holds; applied to every card read, before it is compared or stored. Returns one line per
// field it changed: "its note holds U+FFFF, which D-Bus cannot carry; stored as U+FFFD".
std::vector<std::string> replace_what_the_bus_cannot_carry(vcard::ReadCard& card);

// The name to show and store for a card without a display name.
std::string display_name_of(const vcard::ReadCard& card);

}  // namespace kinroll::ctl
