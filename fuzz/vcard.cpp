// The vCard writer on a raw contact and data rows built from the input, checking on every run
// what the CardDAV clients rely on: CR LF line ends and no other CR or LF, physical lines of at
// most 75 bytes folded as late as the characters allow, no UTF-8 character cut by a fold, every
// logical line one of the writer's own properties, or one the contact keeps from its card, between
// BEGIN and END, and the same rows, in
// any order, giving the same bytes.
//
// Input: a header record (updated_at, flags, display name) and one record per data row
// (mimetype, id, flags, then "N=value" for column N of 1 to 15). Header flag "u" keeps texts as
// raw bytes; otherwise they are made valid UTF-8 first, as texts from the bus always are.
// Row flags: "p" primary, "s" super-primary. A missing display name is NULL.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "model/data_fields.hpp"
#include "platform/utf8.hpp"
#include "promise.hpp"
#include "vcard/vcard_serialize.hpp"

namespace {

using namespace kinroll;
using fuzz::require;

constexpr std::size_t kMaxRows = 100;
constexpr std::size_t kFirstLine = 75;
constexpr std::size_t kContinuation = 74;

constexpr std::string_view kProperties[] = {
    "BEGIN",
    "VERSION",
    "PRODID",
    "UID",
    "FN",
    "N",
    "X-PHONETIC-LAST-NAME",
    "X-PHONETIC-FIRST-NAME",
    "X-PHONETIC-MIDDLE-NAME",
    "NICKNAME",
    "X-QUORVEL-NICKNAME-TYPE",
    "ORG",
    "TITLE",
    "ROLE",
    "X-QUORVEL-OFFICE-LOCATION",
    "EMAIL",
    "TEL",
    "X-QUORVEL-NORMALIZED-NUMBER",
    "X-QUORVEL-PHONE-V2-TYPE-CODE",
    "ADR",
    "LABEL",
    "IMPP",
    "X-QUORVEL-IM-PROTOCOL",
    "URL",
    "X-ANNIVERSARY",
    "BDAY",
    "X-QUORVEL-EVENT",
    "NOTE",
    "PHOTO",
    "REV",
    "END",
};

struct Contact {
  std::string uid;
  db::RawContact raw;
  std::vector<model::DataRow> rows;
  bool valid_utf8 = true;  // every text is well-formed UTF-8
};

// A version-4-shaped resource id derived from the input, as the store assigns them.
KINROLL_FUZZ_HARNESS std::string uid_of(std::string_view input) {
  std::uint64_t hash = 1469598103934665603u;
  std::string uid;
  for (int i = 0; i < 32; ++i) {
    for (const char c : input) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
    hash = (hash ^ static_cast<std::uint64_t>(i)) * 1099511628211u;
    if (i == 8 || i == 12 || i == 16 || i == 20) uid += '-';
    uid += "0123456789abcdef"[hash % 16];
    if (input.size() > 64) input = input.substr(0, 64);  // bounded work for long inputs
  }
  return uid;
}

KINROLL_FUZZ_HARNESS Contact contact_of(std::string_view input) {
  Contact contact;
  contact.uid = uid_of(input);
  const auto records = fuzz::split(input, fuzz::kRecordSeparator, kMaxRows + 1);
  const auto header = fuzz::split(records[0], fuzz::kFieldSeparator, 3);
  contact.raw.id = 1;
  contact.raw.contact_id = 1;
  contact.raw.updated_at = fuzz::lenient_number(header[0]);
  const bool raw_bytes = header.size() > 1 && header[1].find('u') != std::string_view::npos;
  const auto text = [&](std::string_view value) {
    if (raw_bytes) {
      contact.valid_utf8 = contact.valid_utf8 && platform::valid_utf8(value);
      return std::string(value);
    }
    return platform::lossy_utf8(value);
  };
  if (header.size() > 2) contact.raw.display_name = text(header[2]);
  contact.rows.reserve(records.size() - 1);

  for (std::size_t i = 1; i < records.size(); ++i) {
    const auto fields = fuzz::split(records[i], fuzz::kFieldSeparator, 3 + 16);
    model::DataRow row;
    row.raw_contact_id = 1;
    row.mimetype = fuzz::mimetype_field(fields[0]);
    row.id = fields.size() > 1 ? fuzz::lenient_number(fields[1]) : static_cast<std::int64_t>(i);
    if (fields.size() > 2) {
      row.is_primary = fields[2].find('p') != std::string_view::npos;
      row.is_super_primary = fields[2].find('s') != std::string_view::npos;
    }
    for (std::size_t f = 3; f < fields.size(); ++f) {
      const auto equals = fields[f].find('=');
      if (equals == std::string_view::npos) continue;
      const std::int64_t column = fuzz::lenient_number(fields[f].substr(0, equals));
      const std::string_view value = fields[f].substr(equals + 1);
      if (column == 15) {
        row.data15 = model::Bytes(value.begin(), value.end());
      } else if (column >= 1 && column <= 14) {
        row.data[static_cast<std::size_t>(column - 1)] = text(value);
      }
    }
    contact.rows.push_back(std::move(row));
  }
  return contact;
}

KINROLL_FUZZ_HARNESS bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The byte length of the UTF-8 character a lead byte starts.
KINROLL_FUZZ_HARNESS std::size_t character_length(char lead) {
  const auto byte = static_cast<unsigned char>(lead);
  if (byte < 0x80) return 1;
  if (byte >= 0xF0) return 4;
  if (byte >= 0xE0) return 3;
  return 2;
}

KINROLL_FUZZ_HARNESS void check_vcard(const Contact& contact, const std::string& text) {
  // Line ends: every CR starts a CR LF, every LF ends one, and the text ends with one.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') require(i + 1 < text.size() && text[i + 1] == '\n', "no bare CR");
    if (text[i] == '\n') require(i > 0 && text[i - 1] == '\r', "no bare LF");
  }
  require(text.ends_with("\r\n"), "the text ends with CR LF");

  std::vector<std::string_view> physical;
  for (std::string_view rest = text; !rest.empty();) {
    const auto end = rest.find("\r\n");
    physical.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 2);
  }

  std::vector<std::string> logical;
  for (std::size_t i = 0; i < physical.size(); ++i) {
    const std::string_view line = physical[i];
    require(!line.empty(), "no empty line");
    require(line.size() <= kFirstLine, "a physical line holds at most 75 bytes");
    const bool continued = line.front() == ' ';
    require(!continued || i > 0, "the first line is no continuation");
    const std::string_view content = continued ? line.substr(1) : line;
    require(!content.empty(), "a continuation line carries content");
    if (contact.valid_utf8) {
      require(platform::valid_utf8(content), "no UTF-8 character is cut by a fold");
    }
    if (i + 1 < physical.size() && physical[i + 1].front() == ' ') {
      // Folded here: the cut is as late as the limit and the next character allow.
      const std::size_t limit = continued ? kContinuation : kFirstLine;
      require(physical[i + 1].size() > 1, "a continuation line carries content");
      const char next = physical[i + 1][1];
      if (!is_continuation_byte(next)) {
        require(content.size() + character_length(next) > limit ||
                    (!contact.valid_utf8 && content.size() + 3 >= limit),
                "a line is folded only when the next character does not fit");
      } else {
        require(!contact.valid_utf8 && content.size() == limit &&
                    std::all_of(content.end() - 3, content.end(), is_continuation_byte),
                "malformed text alone is cut inside a character, and only at the limit");
      }
    }
    if (continued) {
      logical.back() += content;
    } else {
      logical.emplace_back(content);
    }
  }

  // The properties a card brought and the contact keeps are written back under their own
  // names (with their groups), its UID among them.
  std::set<std::string> kept;
  for (const auto& row : contact.rows) {
    if (row.mimetype != model::kMimeVcardProperty) continue;
    const std::string group = row.data[0].value_or("");
    const std::string name = row.data[1].value_or("");
    kept.insert(group.empty() ? name : group + "." + name);
  }
  const auto name_of = [](std::string_view line) {
    return line.substr(0, line.find_first_of(":;"));
  };
  require(logical.size() >= 8, "at least BEGIN, VERSION, PRODID, UID, FN, N, REV, END");
  require(logical.front() == "BEGIN:VCARD" && logical[1] == "VERSION:3.0" &&
              logical[2] == "PRODID:-//Quorvel//kinroll 0.1//EN" &&
              (logical[3] == "UID:urn:uuid:" + contact.uid ||
               (name_of(logical[3]).ends_with("UID") &&
                kept.contains(std::string(name_of(logical[3]))))),
          "the fixed opening lines, the UID the card's own when it kept one");
  require(logical.back() == "END:VCARD", "the card ends with END:VCARD");
  require(logical[logical.size() - 2] == "REV:" + vcard::rev_timestamp(contact.raw.updated_at),
          "REV is the last property");
  for (std::size_t i = 1; i + 1 < logical.size(); ++i) {
    const std::string_view line = logical[i];
    const auto name_end = line.find_first_of(":;");
    require(name_end != std::string_view::npos, "a property name ends with : or ;");
    const std::string_view name = line.substr(0, name_end);
    require(!name.empty() && name != "BEGIN" && name != "END" &&
                (std::find(std::begin(kProperties), std::end(kProperties), name) !=
                     std::end(kProperties) ||
                 kept.contains(std::string(name))),
            "every line inside the card is one of the writer's properties or a kept one");
  }

  std::string unfolded;
  for (const auto& line : logical) unfolded += line + "\r\n";
  require(vcard::fold_lines(unfolded) == text, "the text is the folding of its own lines");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Contact contact = contact_of(fuzz::input_text(data, size));
  const std::string text = vcard::serialize_vcard(contact.uid, contact.raw, contact.rows);
  check_vcard(contact, text);
  require(vcard::serialize_vcard(contact.uid, contact.raw, contact.rows) == text,
          "the same rows give the same bytes");

  std::set<std::int64_t> ids;
  for (const auto& row : contact.rows) ids.insert(row.id);
  if (ids.size() == contact.rows.size()) {  // stored rows have distinct ids
    std::reverse(contact.rows.begin(), contact.rows.end());
    require(vcard::serialize_vcard(contact.uid, contact.raw, contact.rows) == text,
            "the rows in another order give the same bytes");
  }
  return 0;
}
