#pragma once
// What the vCard reader gives, as lines of text, so that a failure shows the whole difference:
//   "display_name Ann Lee"
//   "phone_v2 pref number=\"+1 555\" type=2"
//   "not imported 2 x X-SOCIALPROFILE"
//   "skipped line 8: not a property (NAME:value)"

#include <string>
#include <string_view>
#include <vector>

#include "vcard/card_reader.hpp"

namespace kinroll::testing {

std::vector<std::string> describe(const vcard::ReadCard& card);
// "card at line N" and the card's lines, or "unreadable at line N: reason".
std::string describe(const vcard::CardResult& result);

// The one card of a text; fails the test when the text holds anything else.
vcard::ReadCard only_card(std::string_view text);

}  // namespace kinroll::testing
