#pragma once
// The normalised form of a card's phone numbers, as the number search matches them. Every door
// that stores a card (import, edit, CardDAV writes) computes it afresh from each number.

#include <string>
#include <string_view>

#include "vcard/card_reader.hpp"

namespace kinroll::vcard {

// A phone number in the form the number search matches: its digits, after a "+" when it
// starts with one ("+49 (30) 123-4567" -> "+49301234567"); empty without digits.
std::string normalized_number(std::string_view number);

// Gives every phone row of the card that has none its normalized number, so that the number
// search finds it. Applied to every card read, before it is compared or stored.
void add_normalized_numbers(ReadCard& card);

}  // namespace kinroll::vcard
