#pragma once
// The normalised number of a phone row, which the number search matches: every card that
// becomes a contact (imported, edited or put over CardDAV) gets one for each of its numbers.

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
