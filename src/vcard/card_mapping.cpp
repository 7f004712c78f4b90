#include "vcard/card_mapping.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <span>
#include <utility>

#include "platform/decimal.hpp"
#include "platform/utf8.hpp"
#include "vcard/date_text.hpp"
#include "vcard/display_name.hpp"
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

// The private properties older programs use for instant messaging, by protocol code; a service
// without a code of its own goes by its name.
struct ImProperty {
  std::string_view name;
  std::int32_t protocol;
  std::string_view service = {};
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
                                        {"X-MS-IMADDRESS", -1},
                                        {"X-KADDRESSBOOK-X-IMADDRESS", -1},
                                        {"X-GADUGADU", -1, "GaduGadu"},
                                        {"X-GROUPWISE", -1, "GroupWise"},
                                        {"X-TWITTER", -1, "Twitter"},
                                        {"X-MATRIX", -1, "Matrix"},
                                        // Nokia's handle for Wireless Village (OMA IMPS) chat
                                        {"X-WV-ID", -1, "Wireless Village"}};

// Service names and URI schemes of IMPP values from other programs.
struct ImAlias {
  std::string_view name;  // upper case
  std::int32_t protocol;
};
// Consulted only after kImServices has no match for the service name.
constexpr ImAlias kImServiceAliases[] = {
    {"GOOGLE-TALK", 5}, {"GTALK", 5}, {"XMPP", 7}, {"WINDOWS LIVE", 1}, {"ICQ", 6}};
// Consulted only when the line names no service.
constexpr ImAlias kImSchemes[] = {{"AIM", 0},   {"MSNIM", 1}, {"MSN", 1},
                                  {"YMSGR", 2}, {"SKYPE", 3}, {"CALLTO", 3},
                                  {"GTALK", 5}, {"ICQ", 6},   {"XMPP", 7}};

constexpr std::string_view kEventProperties[] = {"ANNIVERSARY", "X-ANNIVERSARY", "X-MS-ANNIVERSARY",
                                                 "X-EVOLUTION-ANNIVERSARY",
                                                 "X-KADDRESSBOOK-X-ANNIVERSARY"};

// Blog addresses: Evolution's, and KAddressBook's feed of one.
constexpr std::string_view kBlogProperties[] = {"X-EVOLUTION-BLOG-URL", "X-KADDRESSBOOK-BLOGFEED"};

constexpr std::int32_t kNicknameMaidenName = 3;
constexpr std::int32_t kWebsiteBlog = 2;

// What an address holds besides its type.
constexpr std::string_view kAddressContent[] = {
    "formatted_address", "street", "pobox", "city", "region", "postcode", "country"};

// Where the name of a card without one comes from, after its structured name and readings: the
// first row of a kind, in the order the card is written, that holds one of its keys (the first
// of them it holds).
struct NameSource {
  Kind kind;
  std::span<const std::string_view> keys;
};
constexpr std::string_view kNicknameName[] = {"name"};
constexpr std::string_view kOrganizationName[] = {"company", "department", "title"};
constexpr std::string_view kEmailName[] = {"address"};
constexpr std::string_view kPhoneName[] = {"number"};
constexpr std::string_view kImName[] = {"data"};
constexpr std::string_view kWebsiteName[] = {"url"};
constexpr std::string_view kNoteName[] = {"note"};
// A card of nothing else is named by its date, else by what it keeps (its UID among them): a
// name that says little, but not "Unknown" for every such card.
constexpr std::string_view kEventName[] = {"start_date"};
constexpr std::string_view kKeptValueName[] = {"data4"};
constexpr NameSource kNameSources[] = {{Kind::Nickname, kNicknameName},
                                       {Kind::Organization, kOrganizationName},
                                       {Kind::Email, kEmailName},
                                       {Kind::Phone, kPhoneName},
                                       {Kind::Im, kImName},
                                       {Kind::Website, kWebsiteName},
                                       {Kind::Address, kAddressContent},
                                       {Kind::Note, kNoteName},
                                       {Kind::Event, kEventName},
                                       {Kind::Kept, kKeptValueName}};

bool contains(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// An empty value leaves the key as it was, so a missing key means "no text". has_text and the
// empty-row checks depend on this.
void set_text(FieldMap& fields, std::string_view key, std::string value) {
  if (!value.empty()) fields[std::string(key)] = std::move(value);
}

bool has_text(const FieldMap& fields, std::string_view key) {
  return fields.find(std::string(key)) != fields.end();
}

// A name that is usable: more than white space.
bool usable_name(std::string_view text) {
  return !platform::trim_unicode_space(text).empty();
}

// A value as a card's name: its first line, without white space at its ends.
std::string_view name_text(std::string_view value) {
  return platform::trim_unicode_space(value.substr(0, value.find('\n')));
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
    for (const ContentLine& line : lines_) {
      try {
        map_line(line);
      } catch (const ValueError& e) {
        skip(line, e);
      }
    }
    finish();
    return std::move(card_);
  }

 private:
  void collect_group_labels() {
    for (const ContentLine& line : lines_) {
      if (line.group.empty() || line.name != "X-ABLABEL") continue;
      if (!group_labels_.contains(line.group)) {
        try {
          group_labels_[line.group] = clean_label(text_value(line));
        } catch (const ValueError& e) {
          skip(line, e);
        }
      }
    }
  }

  // A line whose value cannot be decoded is left out (and named once); the rest of the card is
  // read.
  void skip(const ContentLine& line, const ValueError& error) {
    if (std::any_of(card_.skipped.begin(), card_.skipped.end(),
                    [&](const SkippedLine& skipped) { return skipped.line == line.line; })) {
      return;
    }
    card_.skipped.push_back({line.line, error.what()});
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
    // Rows of other kinds in between are skipped: a phone code after TEL and EMAIL still reaches
    // the phone. The result is null when no such row exists.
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
      if (name == im.name) return map_im_property(line, im);
    }
    if (name == "URL") return map_url(line);
    if (name == "BDAY") return map_event(line, TypeChoice{kEventBirthday, {}, false});
    if (contains(kEventProperties, name)) {
      return map_event(line, TypeChoice{kEventAnniversary, {}, false});
    }
    if (name == "X-QUORVEL-EVENT") return map_custom_event(line);
    if (name == "X-ABDATE") return map_event(line, event_type(group_label(line)));
    if (name == "X-SAMSUNGADR") return map_adr(line);
    if (name == "X-DEPARTMENT") return map_department(line);
    if (name == "X-KADDRESSBOOK-X-OFFICE") return map_org_field(line, 3);
    if (name == "X-MAIDENNAME") return map_maiden_name(line);
    if (contains(kBlogProperties, name)) return map_blog(line);
    if (name == "X-ANDROID-CUSTOM" && map_android_custom(line)) return;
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
    // A blank FN gives way to a later one.
    if (fn_ && usable_name(*fn_)) return not_imported(line);
    fn_ = text_value(line);
  }

  void map_n(const ContentLine& line) {
    if (n_) return not_imported(line);
    std::vector<std::string> parts = text_parts(line, ';');
    parts.resize(5);
    n_ = std::move(parts);
    // vCard 4.0's readings: "family,given,middle", in the order of N's parts.
    if (const auto sort_as = line.param("SORT-AS")) {
      std::string unquoted;
      for (char c : *sort_as) {
        if (c != '"') unquoted.push_back(c);
      }
      for (std::string_view reading : split_unescaped(unquoted, ',')) {
        if (sort_as_.size() == 3) break;
        sort_as_.push_back(clean_text(unescape(reading)));
      }
    }
  }

  void map_phonetic(const ContentLine& line, std::optional<std::string>& slot) {
    // An empty one is not written back: the next one takes its place, as it will when read again.
    if (slot && !slot->empty()) return not_imported(line);
    slot = text_value(line);
  }

  void map_nickname(const ContentLine& line) {
    // Each non-empty item becomes its own row: "Al,,Bo" gives two. A type code that follows
    // applies to the last one, Bo.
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

  void map_maiden_name(const ContentLine& line) {
    std::string name = text_value(line);
    if (name.empty()) return;
    PendingRow& row = add(Kind::Nickname, line);
    set_text(row.row.fields, "name", std::move(name));
    row.row.fields["type"] = kNicknameMaidenName;
    row.code_line = kNicknameMaidenName;  // settled by the property's name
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

  // `rank` is the line's index in kOrgKeys, 1 to 3 from the callers. After ORG and ROLE, a TITLE
  // (rank 1) finds job_description at index 2 and starts a new organization; after ORG and TITLE,
  // a ROLE (rank 2) finds nothing at 2 or 3 and joins.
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
    // front() needs at least one part, even for an empty value.
    std::string company = parts.front();
    std::string department;
    // Units after the company are joined, skipping gaps: "Acme;Research;;Lab" gives company "Acme"
    // and department "Research, Lab".
    for (std::size_t i = 1; i < parts.size(); ++i) {
      if (parts[i].empty()) continue;
      if (!department.empty()) department += ", ";
      department += parts[i];
    }
    // An empty ORG starts no organization, so a TITLE after it can still join the one before.
    if (company.empty() && department.empty()) return;
    PendingRow& row = add(Kind::Organization, line);
    set_text(row.row.fields, "company", std::move(company));
    set_text(row.row.fields, "department", std::move(department));
  }

  // The department joins the organisation before it, unless that one has a department already.
  void map_department(const ContentLine& line) {
    std::string department = text_value(line);
    if (department.empty()) return;
    PendingRow* row = last_of(Kind::Organization);
    if (row == nullptr || has_text(row->row.fields, "department")) {
      row = &add(Kind::Organization, line);
    }
    set_text(row->row.fields, "department", std::move(department));
  }

  void map_org_field(const ContentLine& line, std::size_t rank) {
    std::string value = text_value(line);
    // Tested before org_row_for, which could otherwise add a row that stays without text.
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
    // The prefix is removed only where the value is declared a URI or the card is version 4:
    // "tel:+1555" becomes "+1555". Elsewhere it stays part of the number.
    if ((version4_ || (value_type && iequals(*value_type, "uri"))) && number.size() >= 4 &&
        iequals(std::string_view(number).substr(0, 4), "tel:")) {
      number.erase(0, 4);
    }
    // Tested after the prefix is gone, so a bare "tel:" adds no row. The type is left to
    // finish_phone, because a stored code may still follow.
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
    // Makes indexes 0 to 6 valid however few parts the line has; further parts are dropped.
    parts.resize(7);
    // The extended address (a suite, a floor) has no column of its own: it goes on its own
    // line under the street.
    std::string street = std::move(parts[2]);
    // Street "1 Main St" with extended address "Suite 5" becomes two lines, street first. With no
    // street, "Suite 5" stands alone, without a leading line break.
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
    // apply_type also sets is_primary, so the reset below has to come after it.
    apply_type(row, address_type(row.type, row.group_label));
    row.row.is_primary = false;  // the writer has no PREF for addresses
  }

  // The formatted form of the address just read; alone, an address of its own.
  void map_label(const ContentLine& line) {
    std::string text = text_value(line);
    if (text.empty()) return;
    PendingRow* row =
        !rows_.empty() && rows_.back().kind == Kind::Address ? &rows_.back() : nullptr;
    // Only the very last row qualifies, unlike with last_of: a phone row between ADR and LABEL
    // makes the label an address of its own. So does a second LABEL, since label_seen is already
    // set.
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
    // The first colon splits the value: "xmpp:jane" gives scheme "XMPP" and handle "jane". Without
    // a colon the whole value is the handle and the scheme stays empty.
    if (const std::size_t colon = value.find(':'); colon != std::string::npos) {
      scheme = upper(std::string_view(value).substr(0, colon));
      handle = value.substr(colon + 1);
    }
    // A scheme with nothing behind it, such as "xmpp:", adds no row.
    if (handle.empty()) return;
    PendingRow& row = add(Kind::Im, line);
    set_text(row.row.fields, "data", std::move(handle));
    std::string service;
    if (const auto param = line.param("X-SERVICE-TYPE")) {
      // Double quotes are stripped so that a quoted parameter value can match the service tables.
      for (char c : *param) {
        if (c != '"') service.push_back(c);
      }
    }
    // Stays in force when none of the three lookups below matches.
    std::int32_t protocol = kImCustomProtocol;
    bool known = false;
    // The index in kImServices is itself the protocol code, so reordering that table would change
    // what is stored.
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
    // A service that is named but unknown is not overruled by the scheme: "Foo" with an xmpp:
    // value keeps the custom protocol.
    if (service.empty()) {
      for (const ImAlias& alias : kImSchemes) {
        if (!known && scheme == alias.name) {
          protocol = alias.protocol;
          known = true;
        }
      }
    }
    // Kept even when the protocol is known, because a following X-QUORVEL-IM-PROTOCOL line may
    // replace it with a code outside the table, and finish_im then needs the name.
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

  void map_im_property(const ContentLine& line, const ImProperty& im) {
    std::string handle = text_value(line);
    if (handle.empty()) return;
    PendingRow& row = add(Kind::Im, line);
    set_text(row.row.fields, "data", std::move(handle));
    row.row.fields["protocol"] = im.protocol;
    row.code_line = im.protocol;  // settled by the property's name
    row.im_service = im.service;
  }

  void map_url(const ContentLine& line) { add_website(line, std::nullopt); }

  void map_blog(const ContentLine& line) { add_website(line, TypeChoice{kWebsiteBlog, {}, false}); }

  // `choice` is the type a property's name settles; without one its TYPE decides.
  void add_website(const ContentLine& line, const std::optional<TypeChoice>& choice) {
    std::string url = text_value(line);
    if (url.empty()) return;
    PendingRow& row = add(Kind::Website, line);
    set_text(row.row.fields, "url", std::move(url));
    apply_type(row, choice ? *choice : website_type(row.type, row.group_label));
    row.row.is_primary = false;  // nor for websites
  }

  // Android writes the rows it has no property for as the mimetype and the row's columns:
  // "vnd.android.cursor.item/nickname;Ann;1;;...". False for a row the card cannot serve
  // again whole.
  bool map_android_custom(const ContentLine& line) {
    std::vector<std::string> columns = text_parts(line, ';');
    columns.resize(4);
    const std::optional<std::int32_t> type = platform::parse_i32(columns[2]);
    std::string& label = columns[3];
    if (columns[0] == model::kMimeNickname) {
      if (type == kCustomCode && !label.empty()) return false;  // no place for its label
      if (columns[1].empty()) return true;
      PendingRow& row = add(Kind::Nickname, line);
      set_text(row.row.fields, "name", std::move(columns[1]));
      if (type) {
        row.row.fields["type"] = *type;
        row.code_line = type;
      }
      return true;
    }
    if (columns[0] == model::kMimeEvent) {
      // The codes the writer serves as themselves; any other comes back as "other".
      TypeChoice choice{kEventDefaultCode, {}, false};
      if (type == kEventAnniversary || type == kEventBirthday) choice.code = *type;
      if (type == kCustomCode) {
        choice = event_type(label.empty() ? "CUSTOM" : label);
      }
      add_event(line, normalize_date(columns[1]), choice);
      return true;
    }
    return false;
  }

  void map_event(const ContentLine& line, const TypeChoice& choice) {
    // Dates are written unescaped.
    add_event(line, normalize_date(raw_text_value(line)), choice);
  }

  void add_event(const ContentLine& line, std::string date, const TypeChoice& choice) {
    if (date.empty()) return;
    PendingRow& row = add(Kind::Event, line);
    set_text(row.row.fields, "start_date", std::move(date));
    row.row.fields["type"] = choice.code;
    if (choice.label) set_text(row.row.fields, "label", *choice.label);
  }

  void map_custom_event(const ContentLine& line) {
    std::optional<std::string> label;
    for (const Param& param : line.params) {
      // Only the first TYPE parameter is read, and only its first item. If no label comes of it,
      // event_type gets the word "CUSTOM".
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
    // The first photo that decodes to some bytes is kept. A link or an empty photo adds no row, so
    // a later PHOTO can still take the place.
    if (last_of(Kind::Photo) != nullptr) return not_imported(line);
    auto bytes = binary_value(line);
    if (!bytes) return not_imported(line);  // a link, or not Base64
    if (bytes->empty()) return;
    add(Kind::Photo, line).row.fields["photo"] = std::move(*bytes);
  }

  void apply_type(PendingRow& row, const TypeChoice& choice) {
    row.row.fields["type"] = choice.code;
    // Assigned directly rather than through set_text, so a label that is present is stored even
    // when it is empty.
    if (choice.label) row.row.fields["label"] = *choice.label;
    row.row.is_primary = choice.preferred;
  }

  // Runs after the last line because the stored code follows its TEL. It also settles is_primary,
  // which the sort in finish() reads.
  void finish_phone(PendingRow& row) {
    const TypeChoice choice = phone_type(row.type, row.code_line, row.group_label);
    apply_type(row, choice);
  }

  void finish_im(PendingRow& row) {
    // at() relies on both IM handlers having set "protocol" on every row they add.
    const auto protocol = std::get<std::int32_t>(row.row.fields.at("protocol"));
    const bool table = protocol >= 0 && protocol < static_cast<std::int32_t>(kImServices.size());
    // The service name is stored only for a protocol outside the table: -1 with service "Foo"
    // gives custom_protocol "Foo". An empty name or kImOtherService adds nothing.
    if (!table && !row.im_service.empty() && row.im_service != kImOtherService) {
      row.row.fields["custom_protocol"] = row.im_service;
    }
  }

  // The name a source gives: the rows are in the writer's order.
  std::string first_name_text(const NameSource& source) const {
    for (const PendingRow& row : rows_) {
      if (row.kind != source.kind) continue;
      for (std::string_view key : source.keys) {
        const auto it = row.row.fields.find(std::string(key));
        if (it == row.row.fields.end()) continue;
        const std::string_view text = name_text(std::get<std::string>(it->second));
        if (!text.empty()) return std::string(text);
      }
    }
    return {};
  }

  // The name a phone shows for a card without a usable FN: its structured name, else its
  // readings, else the first of kNameSources it has. Empty for a card with none of them.
  std::string made_up_name(const std::vector<std::string>& n, const std::string& phonetic_family,
                           const std::string& phonetic_middle,
                           const std::string& phonetic_given) const {
    std::string name = phone_style_name({n[3], n[1], n[2], n[0], n[4]});
    if (name.empty()) name = reading_name(phonetic_family, phonetic_middle, phonetic_given);
    for (const NameSource& source : kNameSources) {
      if (!name.empty()) break;
      name = first_name_text(source);
    }
    return name;
  }

  // After the other rows are finished and in the writer's order.
  void finish_name() {
    const std::vector<std::string> n = n_.value_or(std::vector<std::string>(5));
    // The readings of SORT-AS stand in only for a card without X-PHONETIC lines.
    const bool phonetic_lines = phonetic_family_ || phonetic_given_ || phonetic_middle_;
    const auto reading = [&](const std::optional<std::string>& phonetic, std::size_t sort_as) {
      if (phonetic_lines) return phonetic.value_or("");
      return sort_as < sort_as_.size() ? sort_as_[sort_as] : std::string();
    };
    const std::string phonetic_family = reading(phonetic_family_, 0);
    const std::string phonetic_given = reading(phonetic_given_, 1);
    const std::string phonetic_middle = reading(phonetic_middle_, 2);
    std::string display = fn_.value_or("");
    if (!usable_name(display)) {
      display = made_up_name(n, phonetic_family, phonetic_middle, phonetic_given);
    }
    if (!display.empty()) card_.display_name = display;

    FieldMap fields;
    set_text(fields, "display_name", display);
    set_text(fields, "family_name", n[0]);
    set_text(fields, "given_name", n[1]);
    set_text(fields, "middle_name", n[2]);
    set_text(fields, "prefix", n[3]);
    set_text(fields, "suffix", n[4]);
    set_text(fields, "phonetic_given", phonetic_given);
    set_text(fields, "phonetic_middle", phonetic_middle);
    set_text(fields, "phonetic_family", phonetic_family);
    if (fields.empty()) return;
    card_.rows.push_back(ImportedRow{std::string(model::kMimeName), std::move(fields), false});
  }

  static bool empty_address(const PendingRow& row) {
    return row.kind == Kind::Address &&
           std::none_of(std::begin(kAddressContent), std::end(kAddressContent),
                        [&](std::string_view key) { return has_text(row.row.fields, key); });
  }

  void finish() {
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
    finish_name();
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
  std::vector<std::string> sort_as_;  // N's SORT-AS: family, given, middle reading
};

}  // namespace

// The mapper lives only for this call, so `lines` need not outlast it.
ReadCard map_card(std::size_t begin_line, const std::vector<ContentLine>& lines, bool version4) {
  return CardMapper(begin_line, lines, version4).run();
}

}  // namespace kinroll::vcard
