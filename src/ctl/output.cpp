/*
 * Prints contact lists and single contact pages to a stream, as aligned text or as indented JSON.
 * Small lookups read a row's fields as text or number and treat a missing or differently typed one
 * as absent, so the code above them needs no checks of its own. For text, page_line turns a row
 * into a label and a value, with type codes put into words by type_name, and print_contact lays
 * the lines out. The JSON page goes around page_line and writes the fields as stored, so it also
 * holds rows that the text page leaves out.
 */
#include "ctl/output.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "ctl/listed_json.hpp"
#include "model/data_fields.hpp"
#include "platform/crypto.hpp"

namespace kinroll::ctl {
namespace {

using model::FieldMap;

// Empty for a missing key and for a value that is not a string, so callers cannot tell these from
// a stored empty string.
std::string text(const FieldMap& fields, const std::string& key) {
  const auto found = fields.find(key);
  if (found == fields.end()) return {};
  if (const auto* value = std::get_if<std::string>(&found->second)) return *value;
  return {};
}

// Absence is kept apart from 0, because code 0 has a meaning of its own: a custom label.
std::optional<std::int32_t> number(const FieldMap& fields, const std::string& key) {
  const auto found = fields.find(key);
  if (found == fields.end()) return std::nullopt;
  if (const auto* value = std::get_if<std::int32_t>(&found->second)) return *value;
  return std::nullopt;
}

// Android's type codes, index = code.
constexpr std::array<std::string_view, 21> kPhoneTypes = {
    "",      "home",     "mobile",  "work",         "work fax",   "home fax",  "pager",
    "other", "callback", "car",     "company main", "ISDN",       "main",      "other fax",
    "radio", "telex",    "TTY/TDD", "work mobile",  "work pager", "assistant", "MMS"};
// The position is the code, so entries must not be moved. Codes differ by kind: "mobile" is 4 here
// but 2 for phones. Slot 0 stays empty because coded() answers code 0 with the label.
constexpr std::array<std::string_view, 5> kEmailTypes = {"", "home", "work", "other", "mobile"};
constexpr std::array<std::string_view, 4> kPostalTypes = {"", "home", "work", "other"};
constexpr std::array<std::string_view, 8> kWebsiteTypes = {"",     "homepage", "blog", "profile",
                                                           "home", "work",     "FTP",  "other"};
constexpr std::array<std::string_view, 4> kEventTypes = {"", "anniversary", "other", "birthday"};

// For phones, code 2 gives "mobile", code 0 with the label "Boat" gives "Boat", and -1, 21 or a
// missing code gives an empty string. The range check guards the array access against codes the
// table does not know.
template <std::size_t N>
std::string coded(const std::array<std::string_view, N>& names, const FieldMap& fields) {
  const auto code = number(fields, "type");
  if (!code) return {};
  if (*code == 0) return text(fields, "label");
  if (*code > 0 && static_cast<std::size_t>(*code) < N) return std::string(names[*code]);
  return {};
}

// Empty parts are skipped along with their separator: "", "Main St" and "Oslo" become "Main St,
// Oslo".
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// A stored formatted address wins over its parts. Otherwise street "Main St", postcode "0150" and
// city "Oslo" give "Main St, 0150 Oslo"; the inner join keeps postcode and city together without a
// comma.
std::string address_text(const FieldMap& fields) {
  const auto formatted = text(fields, "formatted_address");
  if (!formatted.empty()) return formatted;
  return joined({text(fields, "pobox"), text(fields, "street"),
                 joined({text(fields, "postcode"), text(fields, "city")}, " "),
                 text(fields, "region"), text(fields, "country")},
                ", ");
}

// The label and value of one row on the page; nothing for rows the page leaves out.
std::optional<std::pair<std::string, std::string>> page_line(const DataRowInfo& row) {
  const auto& f = row.fields;
  const auto& m = row.mimetype;
  // Number "555" with phone type 2 becomes "555 (mobile)"; without a known type it stays "555".
  auto typed = [&](std::string value) {
    const auto type = type_name(m, f);
    return type.empty() ? value : value + " (" + type + ")";
  };
  if (m == model::kMimePhone) return {{"phone", typed(text(f, "number"))}};
  if (m == model::kMimeEmail) return {{"email", typed(text(f, "address"))}};
  if (m == model::kMimePostal) return {{"address", typed(address_text(f))}};
  if (m == model::kMimeOrganization) {
    return {{"organisation",
             joined({text(f, "company"), text(f, "department"), text(f, "title")}, ", ")}};
  }
  if (m == model::kMimeEvent) {
    const auto code = number(f, "type");
    // Code 3 is the birthday entry of kEventTypes. A missing code compares unequal to 3 and falls
    // through to the general case.
    if (code == 3) return {{"birthday", text(f, "start_date")}};
    const auto type = type_name(m, f);
    // The type itself serves as the label, so code 1 prints as "anniversary:"; an unknown code or
    // an empty custom label falls back to "event".
    return {{type.empty() ? "event" : type, text(f, "start_date")}};
  }
  if (m == model::kMimeNote) return {{"note", text(f, "note")}};
  if (m == model::kMimeWebsite) return {{"website", typed(text(f, "url"))}};
  if (m == model::kMimeNickname) return {{"nickname", text(f, "name")}};
  if (m == model::kMimeIm) return {{"im", text(f, "data")}};
  if (m == model::kMimePhoto) return {{"photo", "yes"}};
  // A card's property the address book has no field for, kept as it came: its name, lowered
  // like the labels above, and its value as written in the card.
  if (m == model::kMimeVcardProperty) {
    auto name = text(f, "data2");
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes;
    // hence the unsigned char parameter.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return {{name, text(f, "data4")}};
  }
  // Leaves out kinds not listed above. Name rows also end here, as print_contact handles them
  // itself.
  return std::nullopt;
}

nlohmann::json field_json(const model::FieldValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* i = std::get_if<std::int32_t>(&value)) return *i;
  // Whatever is neither string nor number has to be bytes; another alternative added to FieldValue
  // would make std::get throw here. Base64 is used because JSON strings cannot carry arbitrary
  // bytes.
  const auto& bytes = std::get<model::Bytes>(value);
  return platform::base64_encode(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

// A kind without a table gives an empty string, even if its row has a type or a label.
std::string type_name(const std::string& mimetype, const FieldMap& fields) {
  if (mimetype == model::kMimePhone) return coded(kPhoneTypes, fields);
  if (mimetype == model::kMimeEmail) return coded(kEmailTypes, fields);
  if (mimetype == model::kMimePostal) return coded(kPostalTypes, fields);
  if (mimetype == model::kMimeWebsite) return coded(kWebsiteTypes, fields);
  if (mimetype == model::kMimeEvent) return coded(kEventTypes, fields);
  return {};
}

// Builds a small field map so that both overloads share the same tables. A missing type is left
// out of the map, and the result is then empty even when there is a label.
std::string type_name(std::string_view mimetype, const TypedValue& value) {
  FieldMap fields{{"label", value.label}};
  if (value.type) fields.emplace("type", *value.type);
  return type_name(std::string(mimetype), fields);
}

void print_list(std::ostream& out, const std::vector<ListedContact>& contacts, bool json) {
  if (json) {
    out << listed_json(contacts).dump(2) << '\n';
    return;
  }
  for (const auto& contact : contacts) {
    // The width applies to the id alone and right-aligns it: 42 gets four spaces in front. An id
    // longer than six digits is printed whole and pushes its line to the right.
    out << std::setw(6) << contact.id << "  " << contact.display_name;
    if (!contact.phone_number.empty()) out << "  " << contact.phone_number;
    out << '\n';
  }
}

void print_contact(std::ostream& out, const RawContactInfo& raw,
                   const std::vector<DataRowInfo>& rows, bool json) {
  if (json) {
    auto data = nlohmann::json::array();
    // Goes through all rows, photos included, whose bytes field_json encodes.
    for (const auto& row : rows) {
      auto fields = nlohmann::json::object();
      for (const auto& [key, value] : row.fields) fields[key] = field_json(value);
      data.push_back({{"id", row.id},
                      {"mimetype", row.mimetype},
                      {"fields", fields},
                      {"is_primary", row.is_primary},
                      {"is_super_primary", row.is_super_primary}});
    }
    const nlohmann::json page = {{"id", raw.id},
                                 {"contact_id", raw.contact_id},
                                 {"display_name", raw.display_name},
                                 {"account_type", raw.account_type},
                                 {"account_name", raw.account_name},
                                 {"sourceid", raw.sourceid},
                                 {"data", data}};
    out << page.dump(2) << '\n';
    return;
  }
  out << (raw.display_name.empty() ? "(no name)" : raw.display_name) << '\n';
  for (const auto& row : rows) {
    // A pass of its own puts the name right under the heading wherever its row stands. It is
    // printed only when the assembled name differs from the display name; its spacing matches the
    // label column below.
    if (row.mimetype == model::kMimeName) {
      const auto full = joined({text(row.fields, "prefix"), text(row.fields, "given_name"),
                                text(row.fields, "middle_name"), text(row.fields, "family_name"),
                                text(row.fields, "suffix")},
                               " ");
      if (!full.empty() && full != raw.display_name) out << "  name:         " << full << '\n';
    }
  }
  for (const auto& row : rows) {
    const auto line = page_line(row);
    // Drops rows that have no place on the page and rows whose value came out empty.
    if (!line || line->second.empty()) continue;
    std::string label = line->first + ":";
    // Pads the label to 14 columns, with at least one space after the colon: "phone:" grows from 6
    // to 14 characters, while a label of 20 with its colon becomes 21.
    label.resize(std::max<std::size_t>(label.size() + 1, 14), ' ');
    // Multi-line notes and addresses stay aligned under their label.
    std::string value;
    for (const char c : line->second) {
      value += c;
      // 16 is the indent of two plus the 14 label columns.
      if (c == '\n') value += std::string(16, ' ');
    }
    out << "  " << label << value << '\n';
  }
}

}  // namespace kinroll::ctl
