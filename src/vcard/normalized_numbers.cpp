/*
 * Reduces the phone numbers of a read card to ASCII digits, keeping a plus only in front, and adds
 * the result as a field of the same row; rows that already have one stay unchanged.
 */
#include "vcard/normalized_numbers.hpp"

#include "model/data_fields.hpp"

namespace kinroll::vcard {

std::string normalized_number(std::string_view number) {
  std::string out;
  const auto first = number.find_first_not_of(" \t");
  if (first != std::string_view::npos && number[first] == '+') out += '+';
  bool digits = false;
  for (const char c : number) {
    if (c >= '0' && c <= '9') {
      out += c;
      digits = true;
    }
  }
  // Without a digit even a kept "+" is dropped, so the caller stores nothing for it.
  return digits ? out : std::string();
}

void add_normalized_numbers(ReadCard& card) {
  for (auto& row : card.rows) {
    if (row.mimetype != model::kMimePhone || row.fields.contains("normalized_number")) continue;
    const auto number = row.fields.find("number");
    if (number == row.fields.end()) continue;
    const auto* text = std::get_if<std::string>(&number->second);
    if (text == nullptr) continue;
    auto normalized = normalized_number(*text);
    if (!normalized.empty()) row.fields.emplace("normalized_number", std::move(normalized));
  }
}

}  // namespace kinroll::vcard
