/*
 * Turns the reader's results into text for comparison and failure messages. A card is listed in a
 * fixed order: display name, rows, counts of what was not imported, then skipped lines; parts that
 * are absent add no line.
 */
#include "read_card_text.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace kinroll::testing {
namespace {

// Text is quoted and numbers are not, so "2" and 2 stay distinct in a comparison. Bytes show only
// their size, so different contents of equal length look the same.
std::string describe_value(const model::FieldValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return "\"" + *text + "\"";
  if (const auto* number = std::get_if<std::int32_t>(&value)) return std::to_string(*number);
  return "<" + std::to_string(std::get<model::Bytes>(value).size()) + " bytes>";
}

std::string describe_row(const vcard::ImportedRow& row) {
  // Keeps what follows the last slash: "vnd.android.cursor.item/phone_v2" becomes "phone_v2".
  // Without a slash, npos + 1 wraps to 0 and the whole mimetype is kept.
  std::string out(std::string_view(row.mimetype).substr(row.mimetype.rfind('/') + 1));
  if (row.is_primary) out += " pref";
  for (const auto& [key, value] : row.fields) out += " " + key + "=" + describe_value(value);
  return out;
}

}  // namespace

std::vector<std::string> describe(const vcard::ReadCard& card) {
  std::vector<std::string> out;
  if (card.display_name) out.push_back("display_name " + *card.display_name);
  for (const vcard::ImportedRow& row : card.rows) out.push_back(describe_row(row));
  for (const auto& [name, count] : card.not_imported) {
    out.push_back("not imported " + std::to_string(count) + " x " + name);
  }
  for (const vcard::SkippedLine& skipped : card.skipped) {
    out.push_back("skipped line " + std::to_string(skipped.line) + ": " + skipped.reason);
  }
  return out;
}

std::string describe(const vcard::CardResult& result) {
  if (const auto* bad = std::get_if<vcard::UnreadableCard>(&result)) {
    return "unreadable at line " + std::to_string(bad->line) + ": " + bad->reason;
  }
  const auto& card = std::get<vcard::ReadCard>(result);
  std::string out = "card at line " + std::to_string(card.line);
  for (const std::string& line : describe(card)) out += "\n  " + line;
  return out;
}

vcard::ReadCard only_card(std::string_view text) {
  const std::vector<vcard::CardResult> results = vcard::read_cards(text);
  EXPECT_EQ(results.size(), 1u);
  // The failures recorded here do not stop the test, so an empty card is returned for the caller
  // to go on with. A single unreadable result passes the size check above and is reported by this
  // loop.
  if (results.size() != 1 || !std::holds_alternative<vcard::ReadCard>(results[0])) {
    for (const auto& result : results) ADD_FAILURE() << describe(result);
    return {};
  }
  return std::get<vcard::ReadCard>(results[0]);
}

}  // namespace kinroll::testing
