// The vCard reader on any bytes, checking on every run what importing relies on: it never
// crashes and stays within its bounds; every row it gives is one the field catalogue takes as
// it is (known mimetype, the right kind for every key, valid UTF-8 without NUL in every text);
// and whatever it reads, written back by the vCard writer and read again, gives the same
// display name and rows, with nothing left over as not imported.
//
// Input: the bytes of a vCard file.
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
#include "vcard/vcard_serialize.hpp"

namespace {

using namespace kinroll;
using fuzz::require;

// The placeholder the writer puts in FN when a contact has no name at all.
constexpr std::string_view kNoName = "Unknown";

KINROLL_FUZZ_HARNESS bool clean_text(std::string_view text) {
  return platform::valid_utf8(text) && text.find('\0') == std::string_view::npos;
}

KINROLL_FUZZ_HARNESS void check_rows(const vcard::ReadCard& card) {
  if (card.display_name) {
    require(!card.display_name->empty() && clean_text(*card.display_name),
            "a display name is non-empty valid UTF-8 without NUL");
  }
  for (const vcard::ImportedRow& row : card.rows) {
    require(model::fields_for_mimetype(row.mimetype).has_value(),
            "every row has a catalogue mimetype");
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

// The card's rows as stored rows, and the raw contact, as an import would store them.
KINROLL_FUZZ_HARNESS std::string write_back(const vcard::ReadCard& card) {
  const std::vector<model::DataRow> rows = vcard::stored_rows(card, 1);
  db::RawContact raw;
  raw.display_name = card.display_name;
  return vcard::serialize_vcard("00000000-0000-4000-8000-000000000000", raw, rows);
}

KINROLL_FUZZ_HARNESS void check_round_trip(const vcard::ReadCard& card) {
  const std::string text = write_back(card);
  std::vector<vcard::CardResult> again = vcard::read_cards(text);
  require(again.size() == 1 && std::holds_alternative<vcard::ReadCard>(again.front()),
          "the written card reads as one card");
  vcard::ReadCard& second = std::get<vcard::ReadCard>(again.front());
  require(second.not_imported.empty(), "everything the writer writes is imported");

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
