// The vCard reader on any bytes, checking on every run what importing relies on: it never
// crashes and stays within its bounds; every row it gives is one the field catalogue takes as
// it is (known mimetype, the right kind for every key, valid UTF-8 without NUL in every text),
// or a kept property of the four raw keys; whatever it reads, written back by the vCard writer
// and read again, gives the same display name and rows, with nothing left over as not
// imported; and that card, stored and served again, is served byte for byte the same.
//
// Input: the bytes of a vCard file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/raw_contacts.hpp"
#include "fuzz_input.hpp"
#include "model/data_fields.hpp"
#include "platform/utf8.hpp"
#include "promise.hpp"
#include "vcard/card_reader.hpp"
#include "vcard/kept_property.hpp"
#include "vcard/vcard_serialize.hpp"

namespace {

using namespace kinroll;
using fuzz::require;

// The placeholder the writer puts in FN when a contact has no name at all.
constexpr std::string_view kNoName = "Unknown";

KINROLL_FUZZ_HARNESS bool clean_text(std::string_view text) {
  return platform::valid_utf8(text) && text.find('\0') == std::string_view::npos;
}

// A kept property: its name, and group, parameters and value when it has them, as texts; nothing
// else.
KINROLL_FUZZ_HARNESS void check_kept(const vcard::ImportedRow& row) {
  const auto text = [&](std::string_view key) -> const std::string* {
    const auto it = row.fields.find(std::string(key));
    if (it == row.fields.end()) return nullptr;
    const auto* value = std::get_if<std::string>(&it->second);
    require(value != nullptr && clean_text(*value), "a kept column is valid UTF-8 without NUL");
    return value;
  };
  const std::string* name = text(vcard::kKeptName);
  require(name != nullptr && !name->empty(), "a kept property has a name");
  require(text(vcard::kKeptValue) != nullptr, "a kept property has a value");
  const std::string* group = text(vcard::kKeptGroup);
  const std::string* params = text(vcard::kKeptParams);
  require((group == nullptr || !group->empty()) && (params == nullptr || params->starts_with(';')),
          "a kept group is absent or not empty, kept parameters begin with \";\"");
  require(row.fields.size() == 2 + (group != nullptr) + (params != nullptr),
          "a kept property has no other columns");
  require(!row.is_primary, "a kept property is not preferred");
}

KINROLL_FUZZ_HARNESS void check_rows(const vcard::ReadCard& card) {
  if (card.display_name) {
    require(!card.display_name->empty() && clean_text(*card.display_name),
            "a display name is non-empty valid UTF-8 without NUL");
  }
  for (const vcard::ImportedRow& row : card.rows) {
    if (row.mimetype == model::kMimeVcardProperty) {
      check_kept(row);
      continue;
    }
    require(model::fields_for_mimetype(row.mimetype).has_value(),
            "every row has a catalogue mimetype or is kept");
    try {
      (void)model::resolve(row.mimetype, row.fields);
    } catch (const model::ResolveError&) {
      require(false, "every row resolves against the catalogue");
    }
    require(row.fields.size() == model::resolve(row.mimetype, row.fields).size(),
            "every key of a row is one of its mimetype's keys");
    for (const auto& [key, value] : row.fields) {
      if (const auto* text = std::get_if<std::string>(&value)) {
        require(!text->empty() && clean_text(*text),
                "every text is non-empty valid UTF-8 without NUL");
      }
    }
  }
}

constexpr std::string_view kUid = "00000000-0000-4000-8000-000000000000";

// The card's rows as stored rows, and the raw contact, as an import would store them.
KINROLL_FUZZ_HARNESS std::string write_back(const vcard::ReadCard& card) {
  const std::vector<model::DataRow> rows = vcard::stored_rows(card, 1);
  db::RawContact raw;
  raw.display_name = card.display_name;
  return vcard::serialize_vcard(kUid, raw, rows);
}

KINROLL_FUZZ_HARNESS vcard::ReadCard read_one(const std::string& text) {
  std::vector<vcard::CardResult> cards = vcard::read_cards(text);
  require(cards.size() == 1 && std::holds_alternative<vcard::ReadCard>(cards.front()),
          "the written card reads as one card");
  return std::get<vcard::ReadCard>(std::move(cards.front()));
}

KINROLL_FUZZ_HARNESS void check_round_trip(const vcard::ReadCard& card) {
  const std::string text = write_back(card);
  vcard::ReadCard second = read_one(text);
  require(second.not_imported.empty(), "everything the writer writes is imported or kept");
  // Served again, the card stored from it is the same text: a client that compares what it
  // read with what it reads next sees no change.
  require(write_back(second) == text, "a card read, stored and served is a fixed point");

  const bool own_uid = std::any_of(card.rows.begin(), card.rows.end(),
                                   [](const auto& row) { return vcard::is_uid_row(row); });
  if (!own_uid) {
    // Without a UID of its own, the card is served with ours, which reads as its own.
    const auto uid = std::find_if(second.rows.begin(), second.rows.end(),
                                  [](const auto& row) { return vcard::is_uid_row(row); });
    require(uid != second.rows.end() && second.uid == "urn:uuid:" + std::string(kUid),
            "a card without a UID is served with the contact's");
    second.rows.erase(uid);
  }

  if (!card.display_name) {
    // Without a name the writer says "Unknown"; that is all it may add.
    require(second.display_name == kNoName, "a card without a name comes back as Unknown");
    second.display_name.reset();
    if (!second.rows.empty() && second.rows.front().mimetype == model::kMimeName) {
      auto& fields = second.rows.front().fields;
      const auto it = fields.find("display_name");
      require(it != fields.end() && it->second == model::FieldValue(std::string(kNoName)),
              "the name row of a card without a name says Unknown");
      fields.erase(it);
      if (fields.empty()) second.rows.erase(second.rows.begin());
    }
  }
  require(second.display_name == card.display_name, "the display name survives the writer");
  require(second.rows == card.rows, "the rows survive the writer");
  require(vcard::content_digest(second) == vcard::content_digest(card) || !card.display_name,
          "the digest survives the writer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::input_text(data, size);
  std::size_t results = 0;
  std::size_t last_line = 0;
  for (const vcard::CardResult& result : vcard::read_cards(input)) {
    ++results;
    const std::size_t line = std::visit([](const auto& card) { return card.line; }, result);
    require(line > last_line, "cards come in the order of their lines");
    last_line = line;
    if (const auto* card = std::get_if<vcard::ReadCard>(&result)) {
      check_rows(*card);
      check_round_trip(*card);
    }
  }
  require(results <= size / 2 + 1, "no more results than the input has lines");
  return 0;
}
