#include "ctl/card_changes.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "model/data_fields.hpp"
#include "platform/bus_text.hpp"
#include "vcard/kept_property.hpp"

namespace kinroll::ctl {
namespace {

using RowKey = std::pair<std::string, model::FieldMap>;

// A contact stored before cards kept their UID may be served under its own UID already, by
// which the desktop knows it: a changed UID would look like a removal and a new contact. Cards
// that replace such a contact leave their UID out, and it keeps the one it is served under.
bool takes_uid(const StoredContact& stored) {
  return std::any_of(stored.rows.begin(), stored.rows.end(),
                     [](const model::DataRow& row) { return vcard::is_uid_row(row); });
}

std::vector<RowKey> sorted_keys(const std::vector<vcard::ImportedRow>& rows, bool with_uid) {
  std::vector<RowKey> keys;
  keys.reserve(rows.size());
  for (const auto& row : rows) {
    if (with_uid || !vcard::is_uid_row(row)) keys.emplace_back(row.mimetype, row.fields);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// A stored phone's normalised number is the daemon's, computed again from the number when the
// card is stored: a card holds none.
std::vector<RowKey> sorted_keys(const std::vector<model::DataRow>& rows) {
  std::vector<RowKey> keys;
  keys.reserve(rows.size());
  for (const auto& row : rows) {
    auto fields = model::row_to_fields(row);
    if (row.mimetype == model::kMimePhone) fields.erase("normalized_number");
    keys.emplace_back(row.mimetype, std::move(fields));
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

void append_rows(std::vector<BatchOp>& ops, const std::string& target, const vcard::ReadCard& card,
                 bool with_uid) {
  for (const auto& row : card.rows) {
    if (!with_uid && vcard::is_uid_row(row)) continue;
    BatchOp op{"add_data", target, row.fields};
    op.args.insert_or_assign("mimetype", row.mimetype);
    ops.push_back(std::move(op));
  }
}

// How a report names a field: a kept property by its name ("CATEGORIES"), a field of the
// catalogue by its kind and key ("note", "phone number", "postal-address street").
std::string field_name(const vcard::ImportedRow& row, const std::string& key) {
  if (row.mimetype == model::kMimeVcardProperty) {
    const auto name = row.fields.find(std::string(vcard::kKeptName));
    const auto* text = name == row.fields.end() ? nullptr : std::get_if<std::string>(&name->second);
    if (text != nullptr) return *text;
  }
  std::string_view kind = row.mimetype;
  kind.remove_prefix(kind.rfind('/') + 1);
  if (kind.ends_with("_v2")) kind.remove_suffix(3);
  std::string name(kind);
  if (key != kind) name += ' ' + key;
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

std::string cannot_carry(const std::string& field, const std::string& first) {
  return "its " + field + " holds " + first + ", which D-Bus cannot carry; stored as U+FFFD";
}

// Repairs `text` in place; the first character replaced, if any.
std::optional<std::string> repair(std::string& text) {
  auto repaired = platform::repaired_for_bus(text);
  if (!repaired) return std::nullopt;
  text = std::move(repaired->text);
  return std::move(repaired->first);
}

}  // namespace

std::vector<std::string> replace_what_the_bus_cannot_carry(vcard::ReadCard& card) {
  std::vector<std::string> replaced;
  if (card.display_name) {
    if (const auto first = repair(*card.display_name)) {
      replaced.push_back(cannot_carry("display name", *first));
    }
  }
  // The UID is also a kept row, which names it.
  if (card.uid) (void)repair(*card.uid);
  for (auto& row : card.rows) {
    std::vector<std::pair<std::string, std::string>> fields;  // key, first replaced
    for (auto& [key, value] : row.fields) {
      auto* text = std::get_if<std::string>(&value);
      if (text == nullptr) continue;
      if (auto first = repair(*text)) fields.emplace_back(key, std::move(*first));
    }
    for (const auto& [key, first] : fields) {
      replaced.push_back(cannot_carry(field_name(row, key), first));
    }
  }
  return replaced;
}

std::string display_name_of(const vcard::ReadCard& card) {
  return card.display_name.value_or("");
}

void append_creation(std::vector<BatchOp>& ops, std::size_t insert_index,
                     const vcard::ReadCard& card, const Account& account,
                     const std::string& sourceid) {
  BatchOp insert{"insert_raw", "", {}};
  insert.args.emplace("account_type", account.type);
  insert.args.emplace("account_name", account.name);
  insert.args.emplace("sourceid", sourceid);
  if (card.display_name) insert.args.emplace("display_name", *card.display_name);
  ops.push_back(std::move(insert));
  append_rows(ops, "@" + std::to_string(insert_index), card, true);
}

void append_replacement(std::vector<BatchOp>& ops, const StoredContact& stored,
                        const vcard::ReadCard& card) {
  const std::string target = std::to_string(stored.raw.id);
  BatchOp update{"update_raw", target, {}};
  if (card.display_name) update.args.emplace("display_name", *card.display_name);
  ops.push_back(std::move(update));
  for (const auto& row : stored.rows) ops.push_back({"delete_data", std::to_string(row.id), {}});
  append_rows(ops, target, card, takes_uid(stored));
}

bool same_content(const vcard::ReadCard& card, const StoredContact& stored) {
  const auto incoming = sorted_keys(card.rows, takes_uid(stored));
  if (card.display_name == stored.raw.display_name && incoming == sorted_keys(stored.rows)) {
    return true;
  }
  // The card the writer makes reads without the normalised numbers it holds, as the card
  // being compared does.
  const auto again = vcard::read_back(stored.raw, stored.rows);
  return again.display_name == card.display_name && sorted_keys(again.rows, true) == incoming;
}

}  // namespace kinroll::ctl
