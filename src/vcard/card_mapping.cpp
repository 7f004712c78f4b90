#include "vcard/card_mapping.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "platform/decimal.hpp"
#include "platform/utf8.hpp"
#include "vcard/date_text.hpp"
#include "vcard/kept_property.hpp"
#include "vcard/type_params.hpp"
#include "vcard/type_words.hpp"
#include "vcard/value_decoding.hpp"
#include "vcard/written_kind.hpp"

namespace kinroll::vcard {

namespace {

using model::FieldMap;

// Properties that carry no fact of their own (the UID is kept apart).
constexpr std::string_view kStructural[] = {"BEGIN", "END", "VERSION", "PRODID", "REV", "UID"};

// The private properties older programs use for instant messaging, by protocol code.
struct ImProperty {
  std::string_view name;
  std::int32_t protocol;
};
constexpr ImProperty kImProperties[] = {{"X-AIM", 0},
                                        {"X-MSN", 1},
                                        {"X-YAHOO", 2},
                                        {"X-SKYPE", 3},
                                        {"X-SKYPE-USERNAME", 3},
                                        {"X-QQ", 4},
                                        {"X-GOOGLE-TALK", 5},
                                        {"X-GTALK", 5},
                                        {"X-ICQ", 6},
                                        {"X-JABBER", 7},
                                        {"X-NETMEETING", 8},
                                        {"X-MS-IMADDRESS", -1}};

// Service names and URI schemes of IMPP values from other programs.
struct ImAlias {
  std::string_view name;  // upper case
  std::int32_t protocol;
};
constexpr ImAlias kImServiceAliases[] = {
    {"GOOGLE-TALK", 5}, {"GTALK", 5}, {"XMPP", 7}, {"WINDOWS LIVE", 1}, {"ICQ", 6}};
constexpr ImAlias kImSchemes[] = {{"AIM", 0},   {"MSNIM", 1}, {"MSN", 1},
                                  {"YMSGR", 2}, {"SKYPE", 3}, {"CALLTO", 3},
                                  {"GTALK", 5}, {"ICQ", 6},   {"XMPP", 7}};

constexpr std::string_view kEventProperties[] = {"ANNIVERSARY", "X-ANNIVERSARY", "X-MS-ANNIVERSARY",
                                                 "X-EVOLUTION-ANNIVERSARY"};

bool contains(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void set_text(FieldMap& fields, std::string_view key, std::string value) {
  if (!value.empty()) fields[std::string(key)] = std::move(value);
}

bool has_text(const FieldMap& fields, std::string_view key) {
  return fields.find(std::string(key)) != fields.end();
}

struct PendingRow {
  Kind kind = Kind::Name;
  ImportedRow row;
  // Read from the lines the writer puts after a property.
  TypeInfo type;
  std::optional<std::string> group_label;
  std::optional<std::int32_t> code_line;
  bool label_seen = false;  // LABEL after ADR
  std::string im_service;   // X-SERVICE-TYPE, for a custom protocol
  // A kept X-ABLabel: the group it labels, whose catalogue row, if any, takes it instead.
  std::string labelled_group;
  bool uid = false;  // the kept UID, written in its own place
};

class CardMapper {
 public:
  CardMapper(std::size_t begin_line, const std::vector<ContentLine>& lines, bool version4)
      : lines_(lines), version4_(version4) {
    card_.line = begin_line;
    collect_group_labels();
  }

  ReadCard run() {
    for (const ContentLine& line : lines_) map_line(line);
    finish();
    return std::move(card_);
  }

 private:
  void collect_group_labels() {
    for (const ContentLine& line : lines_) {
      if (line.group.empty() || line.name != "X-ABLABEL") continue;
      if (!group_labels_.contains(line.group)) {
        group_labels_[line.group] = clean_label(text_value(line));
      }
    }
  }

  std::optional<std::string> group_label(const ContentLine& line) const {
    if (line.group.empty()) return std::nullopt;
    const auto it = group_labels_.find(line.group);
    return it == group_labels_.end() ? std::nullopt : it->second;
  }

  // A line the catalogue has no place for: kept as it came, or counted when it cannot be. Kept
  // decoded or cleaned, it is the line the writer gives back that is mapped, as it will be
  // when the card is read again (a QUOTED-PRINTABLE PHOTO that is a data: URI is a photo);
  // nothing then.
  PendingRow* keep(const ContentLine& line) {
    auto kept = kept_row(line);
    if (!kept) {
      ++card_.not_imported[line.name];
      return nullptr;
    }
    if (!rewriting_) {
      if (auto written = rewritten_line(line, *kept)) {
        rewriting_ = true;
        map_line(*written);
        rewriting_ = false;
        return nullptr;
      }
    }
    PendingRow pending;
    pending.kind = Kind::Kept;
    pending.row = std::move(*kept);
    rows_.push_back(std::move(pending));
    return &rows_.back();
  }

  void not_imported(const ContentLine& line) { keep(line); }

  // The card's own UID: once, and served back in place of ours.
  void map_uid(const ContentLine& line) {
    if (card_.uid) {
      ++card_.not_imported[line.name];  // a card has one
      return;
    }
    std::string uid = raw_text_value(line);
    if (uid.empty()) return;
    if (PendingRow* row = keep(line)) row->uid = true;
    if (!card_.uid) card_.uid = std::move(uid);  // unless the line as written back set it
  }

  PendingRow& add(Kind kind, const ContentLine& line) {
    if (!line.group.empty()) groups_with_rows_.insert(line.group);
    PendingRow pending;
    pending.kind = kind;
    pending.row.mimetype = mimetype_of(kind);
    pending.type = type_info(line, version4_);
    pending.group_label = group_label(line);
    rows_.push_back(std::move(pending));
    return rows_.back();
  }

  // The last row of a kind: the writer's follow-up lines (stored codes, the normalised number)
  // come right after their property.
  PendingRow* last_of(Kind kind) {
    for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
      if (it->kind == kind) return &*it;
    }
    return nullptr;
  }

  void map_line(const ContentLine& line) {
    const std::string& name = line.name;
    if (contains(kStructural, name)) {
      if (name == "UID") map_uid(line);
      return;
    }
    if (name == "X-ABLABEL") {
      // Taken by its group's row of the catalogue, if there is one when the card is read; kept
      // otherwise, with a property of its group that is kept or alone.
      if (PendingRow* row = keep(line)) row->labelled_group = line.group;
      return;
    }
    if (name == "FN") return map_fn(line);
    if (name == "N") return map_n(line);
    if (name == "X-PHONETIC-FIRST-NAME") return map_phonetic(line, phonetic_given_);
    if (name == "X-PHONETIC-MIDDLE-NAME") return map_phonetic(line, phonetic_middle_);
    if (name == "X-PHONETIC-LAST-NAME") return map_phonetic(line, phonetic_family_);
    if (name == "NICKNAME") return map_nickname(line);
    if (name == "X-QUORVEL-NICKNAME-TYPE") return map_nickname_type(line);
    if (name == "ORG") return map_org(line);
    if (name == "TITLE") return map_org_field(line, 1);
    if (name == "ROLE") return map_org_field(line, 2);
    if (name == "X-QUORVEL-OFFICE-LOCATION") return map_org_field(line, 3);
    if (name == "EMAIL") return map_email(line);
    if (name == "TEL") return map_tel(line);
    if (name == "X-QUORVEL-NORMALIZED-NUMBER") return map_normalized_number(line);
    if (name == "X-QUORVEL-PHONE-V2-TYPE-CODE") return map_phone_code(line);
    if (name == "ADR") return map_adr(line);
    if (name == "LABEL") return map_label(line);
    if (name == "IMPP") return map_impp(line);
    if (name == "X-QUORVEL-IM-PROTOCOL") return map_im_protocol(line);
    for (const ImProperty& im : kImProperties) {
      if (name == im.name) return map_im_property(line, im.protocol);
    }
    if (name == "URL") return map_url(line);
    if (name == "BDAY") return map_event(line, TypeChoice{kEventBirthday, {}, false});
    if (contains(kEventProperties, name)) {
      return map_event(line, TypeChoice{kEventAnniversary, {}, false});
    }
    if (name == "X-QUORVEL-EVENT") return map_custom_event(line);
    if (name == "X-ABDATE") return map_event(line, event_type(group_label(line)));
    if (name == "NOTE") return map_note(line);
    if (name == "PHOTO") return map_photo(line);
    // The card a 2.1 AGENT holds is skipped by the reader: it cannot be kept.
    if (name == "AGENT" && line.value.empty()) {
      ++card_.not_imported[name];
      return;
    }
    not_imported(line);
  }

  void map_fn(const ContentLine& line) {
    if (fn_) return not_imported(line);
    fn_ = text_value(line);
  }

  void map_n(const ContentLine& line) {
    if (n_) return not_imported(line);
    std::vector<std::string> parts = text_parts(line, ';');
    parts.resize(5);
    n_ = std::move(parts);
  }

  void map_phonetic(const ContentLine& line, std::optional<std::string>& slot) {
    // An empty one is not written back: the next one takes its place, as it will when read again.
    if (slot && !slot->empty()) return not_imported(line);
    slot = text_value(line);
  }

  void map_nickname(const ContentLine& line) {
    for (std::string& nickname : text_parts(line, ',')) {
      if (nickname.empty()) continue;
      set_text(add(Kind::Nickname, line).row.fields, "name", std::move(nickname));
    }
  }

  // A stored code the writer puts after its property: kept on that row, once. Without its row
  // it says nothing and is dropped: kept, a nickname's would go to a nickname without a type
  // when the card is read again, and any would stay behind when an edit removes its row.
  std::optional<std::int32_t> code_of(const ContentLine& line) {
    return platform::parse_i32(raw_text_value(line));
  }

  void map_nickname_type(const ContentLine& line) {
    PendingRow* row = last_of(Kind::Nickname);
    const auto code = code_of(line);
    if (row == nullptr || !code || row->code_line) return;
    row->code_line = code;
    row->row.fields["type"] = *code;
  }

  // One organisation is written as ORG, TITLE, ROLE, office location, in that order: a line
  // joins the organisation before it unless that one already has this line or a later one, so
  // that a card read, written and read again splits its organisations the same way.
  static constexpr std::string_view kOrgKeys[] = {"company", "title", "job_description",
                                                  "office_location"};

  PendingRow& org_row_for(const ContentLine& line, std::size_t rank) {
    PendingRow* row = last_of(Kind::Organization);
    if (row == nullptr) return add(Kind::Organization, line);
    for (std::size_t i = rank; i < std::size(kOrgKeys); ++i) {
      if (has_text(row->row.fields, kOrgKeys[i])) return add(Kind::Organization, line);
    }
    return *row;
  }

  void map_org(const ContentLine& line) {
    std::vector<std::string> parts = text_parts(line, ';');
    std::string company = parts.front();
    std::string department;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      if (parts[i].empty()) continue;
      if (!department.empty()) department += ", ";
      department += parts[i];
    }
    if (company.empty() && department.empty()) return;
    PendingRow& row = add(Kind::Organization, line);
    set_text(row.row.fields, "company", std::move(company));
    set_text(row.row.fields, "department", std::move(department));
  }

  void map_org_field(const ContentLine& line, std::size_t rank) {
    std::string value = text_value(line);
    if (value.empty()) return;
    set_text(org_row_for(line, rank).row.fields, kOrgKeys[rank], std::move(value));
  }

  void map_email(const ContentLine& line) {
    std::string address = text_value(line);
    if (address.empty()) return;
    PendingRow& row = add(Kind::Email, line);
    set_text(row.row.fields, "address", std::move(address));
    apply_type(row, email_type(row.type, row.group_label));
  }

  void map_tel(const ContentLine& line) {
    std::string number = text_value(line);
    const auto value_type = line.param("VALUE");
    if ((version4_ || (value_type && iequals(*value_type, "uri"))) && number.size() >= 4 &&
        iequals(std::string_view(number).substr(0, 4), "tel:")) {
      number.erase(0, 4);
    }
    if (number.empty()) return;
    set_text(add(Kind::Phone, line).row.fields, "number", std::move(number));
  }

  // The writer's normalised number is never read back: it is computed afresh from the number
  // whenever a card is stored, so that a changed number never keeps the old one.
  void map_normalized_number(const ContentLine&) {}

  void map_phone_code(const ContentLine& line) {
    PendingRow* row = last_of(Kind::Phone);
    const auto code = code_of(line);
    if (row == nullptr || !code || row->code_line) return;
    row->code_line = code;
  }

  void map_adr(const ContentLine& line) {
    std::vector<std::string> parts = text_parts(line, ';');
    parts.resize(7);
    // The extended address (a suite, a floor) has no column of its own: it goes on its own
    // line under the street.
    std::string street = std::move(parts[2]);
    if (!parts[1].empty()) street = street.empty() ? parts[1] : street + "\n" + parts[1];
    // An empty ADR still takes the LABEL after it (the writer writes one before a formatted
    // address of its own); left empty, it is dropped at the end.
    PendingRow& row = add(Kind::Address, line);
    FieldMap& fields = row.row.fields;
    set_text(fields, "pobox", std::move(parts[0]));
    set_text(fields, "street", std::move(street));
    set_text(fields, "city", std::move(parts[3]));
    set_text(fields, "region", std::move(parts[4]));
    set_text(fields, "postcode", std::move(parts[5]));
    set_text(fields, "country", std::move(parts[6]));
    apply_type(row, address_type(row.type, row.group_label));
    row.row.is_primary = false;  // the writer has no PREF for addresses
  }

  // The formatted form of the address just read; alone, an address of its own.
  void map_label(const ContentLine& line) {
    std::string text = text_value(line);
    if (text.empty()) return;
    PendingRow* row =
        !rows_.empty() && rows_.back().kind == Kind::Address ? &rows_.back() : nullptr;
    if (row == nullptr || row->label_seen) {
      row = &add(Kind::Address, line);
      apply_type(*row, address_type(row->type, row->group_label));
      row->row.is_primary = false;
    }
    row->label_seen = true;
    set_text(row->row.fields, "formatted_address", std::move(text));
  }

  void map_impp(const ContentLine& line) {
    std::string value = text_value(line);
    std::string handle = value;
    std::string scheme;
    if (const std::size_t colon = value.find(':'); colon != std::string::npos) {
      scheme = upper(std::string_view(value).substr(0, colon));
      handle = value.substr(colon + 1);
    }
    if (handle.empty()) return;
    PendingRow& row = add(Kind::Im, line);
    set_text(row.row.fields, "data", std::move(handle));
    std::string service;
    if (const auto param = line.param("X-SERVICE-TYPE")) {
      for (char c : *param) {
        if (c != '"') service.push_back(c);
      }
    }
    std::int32_t protocol = kImCustomProtocol;
    bool known = false;
    for (std::size_t i = 0; i < kImServices.size() && !known; ++i) {
      if (iequals(service, kImServices[i].service)) {
        protocol = static_cast<std::int32_t>(i);
        known = true;
      }
    }
    for (const ImAlias& alias : kImServiceAliases) {
      if (!known && upper(service) == alias.name) {
        protocol = alias.protocol;
        known = true;
      }
    }
    if (service.empty()) {
      for (const ImAlias& alias : kImSchemes) {
        if (!known && scheme == alias.name) {
          protocol = alias.protocol;
          known = true;
        }
      }
    }
    row.im_service = clean_text(std::move(service));
    row.row.fields["protocol"] = protocol;
  }

  void map_im_protocol(const ContentLine& line) {
    PendingRow* row = last_of(Kind::Im);
    const auto code = code_of(line);
    if (row == nullptr || !code || row->code_line) return;
    row->code_line = code;
    row->row.fields["protocol"] = *code;
  }

  void map_im_property(const ContentLine& line, std::int32_t protocol) {
    std::string handle = text_value(line);
    if (handle.empty()) return;
    PendingRow& row = add(Kind::Im, line);
    set_text(row.row.fields, "data", std::move(handle));
    row.row.fields["protocol"] = protocol;
    row.code_line = protocol;  // settled by the property's name
  }

  void map_url(const ContentLine& line) {
    std::string url = text_value(line);
    if (url.empty()) return;
    PendingRow& row = add(Kind::Website, line);
    set_text(row.row.fields, "url", std::move(url));
    apply_type(row, website_type(row.type, row.group_label));
    row.row.is_primary = false;  // nor for websites
  }

  void map_event(const ContentLine& line, const TypeChoice& choice) {
    // Dates are written unescaped.
    std::string date = normalize_date(raw_text_value(line));
    if (date.empty()) return;
    PendingRow& row = add(Kind::Event, line);
    set_text(row.row.fields, "start_date", std::move(date));
    row.row.fields["type"] = choice.code;
    if (choice.label) set_text(row.row.fields, "label", *choice.label);
  }

  void map_custom_event(const ContentLine& line) {
    std::optional<std::string> label;
    for (const Param& param : line.params) {
      if (param.name != "TYPE") continue;
      const auto items = param_items(param.value, false);
      if (!items.empty()) label = clean_label(items.front().text);
      break;
    }
    map_event(line, event_type(label ? label : std::optional<std::string>("CUSTOM")));
  }

  void map_note(const ContentLine& line) {
    std::string note = text_value(line);
    if (note.empty()) return;
    set_text(add(Kind::Note, line).row.fields, "note", std::move(note));
  }

  void map_photo(const ContentLine& line) {
    if (last_of(Kind::Photo) != nullptr) return not_imported(line);
    auto bytes = binary_value(line);
    if (!bytes) return not_imported(line);  // a link, or not Base64
    if (bytes->empty()) return;
    add(Kind::Photo, line).row.fields["photo"] = std::move(*bytes);
  }

  void apply_type(PendingRow& row, const TypeChoice& choice) {
    row.row.fields["type"] = choice.code;
    if (choice.label) row.row.fields["label"] = *choice.label;
    row.row.is_primary = choice.preferred;
  }

  void finish_phone(PendingRow& row) {
    const TypeChoice choice = phone_type(row.type, row.code_line, row.group_label);
    apply_type(row, choice);
  }

  void finish_im(PendingRow& row) {
    const auto protocol = std::get<std::int32_t>(row.row.fields.at("protocol"));
    const bool table = protocol >= 0 && protocol < static_cast<std::int32_t>(kImServices.size());
    if (!table && !row.im_service.empty() && row.im_service != kImOtherService) {
      row.row.fields["custom_protocol"] = row.im_service;
    }
  }

  void finish_name() {
    const auto part = [&](std::size_t i) { return n_ ? (*n_)[i] : std::string(); };
    std::string display = fn_.value_or("");
    if (display.empty()) {
      const std::string joined = part(1) + " " + part(0);
      display = std::string(platform::trim_unicode_space(joined));
    }
    if (!display.empty()) card_.display_name = display;

    FieldMap fields;
    set_text(fields, "display_name", display);
    set_text(fields, "family_name", part(0));
    set_text(fields, "given_name", part(1));
    set_text(fields, "middle_name", part(2));
    set_text(fields, "prefix", part(3));
    set_text(fields, "suffix", part(4));
    set_text(fields, "phonetic_given", phonetic_given_.value_or(""));
    set_text(fields, "phonetic_middle", phonetic_middle_.value_or(""));
    set_text(fields, "phonetic_family", phonetic_family_.value_or(""));
    if (fields.empty()) return;
    card_.rows.push_back(ImportedRow{std::string(model::kMimeName), std::move(fields), false});
  }

  static bool empty_address(const PendingRow& row) {
    constexpr std::string_view kContent[] = {
        "formatted_address", "street", "pobox", "city", "region", "postcode", "country"};
    return row.kind == Kind::Address &&
           std::none_of(std::begin(kContent), std::end(kContent),
                        [&](std::string_view key) { return has_text(row.row.fields, key); });
  }

  void finish() {
    finish_name();
    std::erase_if(rows_, empty_address);
    std::erase_if(rows_, [&](const PendingRow& row) {
      return !row.labelled_group.empty() && groups_with_rows_.contains(row.labelled_group);
    });
    for (PendingRow& row : rows_) {
      if (row.kind == Kind::Phone) finish_phone(row);
      if (row.kind == Kind::Im) finish_im(row);
    }
    // The writer's order: by mimetype, preferred rows first, then as read; of the kept ones the
    // UID first, as it is written first.
    std::stable_sort(rows_.begin(), rows_.end(), [](const PendingRow& a, const PendingRow& b) {
      if (a.kind != b.kind) return a.kind < b.kind;
      if (a.kind == Kind::Kept) return a.uid && !b.uid;
      return a.row.is_primary && !b.row.is_primary;
    });
    for (PendingRow& row : rows_) card_.rows.push_back(std::move(row.row));
  }

  const std::vector<ContentLine>& lines_;
  bool version4_;
  ReadCard card_;
  std::map<std::string, std::optional<std::string>> group_labels_;
  std::set<std::string> groups_with_rows_;  // of the catalogue, which take their labels
  std::vector<PendingRow> rows_;
  bool rewriting_ = false;  // mapping a kept line as written back
  std::optional<std::string> fn_;
  std::optional<std::vector<std::string>> n_;
  std::optional<std::string> phonetic_given_;
  std::optional<std::string> phonetic_middle_;
  std::optional<std::string> phonetic_family_;
};

}  // namespace

ReadCard map_card(std::size_t begin_line, const std::vector<ContentLine>& lines, bool version4) {
  return CardMapper(begin_line, lines, version4).run();
}

}  // namespace kinroll::vcard
