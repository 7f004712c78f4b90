/*
 * Rewrites the text of a date value in steps, each working on the result of the one before, and
 * hands back what fits no known form. The helpers check shape alone, so 19991399 comes out as
 * 1999-13-99.
 */
#include "vcard/date_text.hpp"

#include <algorithm>

namespace kinroll::vcard {

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_extended_date(std::string_view text) {  // YYYY-MM-DD
  return text.size() == 10 && all_digits(text.substr(0, 4)) && text[4] == '-' &&
         all_digits(text.substr(5, 2)) && text[7] == '-' && all_digits(text.substr(8, 2));
}

constexpr std::string_view kNoYear = "1604-";

}  // namespace

std::string normalize_date(std::string_view value) {
  std::string text;
  for (char c : value) {
    if (c != '\r' && c != '\n') text.push_back(c);
  }
  // "T" cuts the text just when a full date stands before it, so a word such as "Tuesday" stays
  // whole.
  if (const std::size_t t = text.find('T'); t != std::string::npos) {
    const std::string_view date = std::string_view(text).substr(0, t);
    if ((date.size() == 8 && all_digits(date)) || is_extended_date(date)) text.resize(t);
  }
  if (text.size() == 8 && all_digits(text)) {
    text = text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2);
  } else if (text.size() == 6 && text.starts_with("--") && all_digits(text.substr(2))) {
    text = "--" + text.substr(2, 2) + "-" + text.substr(4, 2);
  }
  // Comes after the hyphens are in, so 16040322 turns into 1604-03-22 and then --03-22.
  if (text.starts_with(kNoYear)) text = "--" + text.substr(kNoYear.size());
  return text;
}

}  // namespace kinroll::vcard
