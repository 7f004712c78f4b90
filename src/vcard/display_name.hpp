#pragma once
// The name a phone shows for a card that gives no formatted name of its own (FN): made from the
// parts of its structured name, in the order the name's script writes them.

#include <string>
#include <string_view>

namespace kinroll::vcard {

struct NameParts {
  std::string_view prefix;
  std::string_view given;
  std::string_view middle;
  std::string_view family;
  std::string_view suffix;
};

// Each part without white space at its ends; empty parts are left out. A name written in Han,
// Hiragana, Katakana or Hangul puts the family name first and its parts together with no space
// ("prefix familymiddlegiven suffix"); any other is "prefix given middle family suffix" with
// single spaces. Empty when every part is.
std::string phone_style_name(const NameParts& parts);

// The readings of a name (phonetic family, middle and given name), family first, with single
// spaces, as phones list a contact that has nothing but a reading. Empty when all are.
std::string reading_name(std::string_view family, std::string_view middle, std::string_view given);

}  // namespace kinroll::vcard
