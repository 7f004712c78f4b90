#pragma once
// The vCard reader: vCard 2.1, 3.0 and 4.0 files as phones, mail services and desktop programs
// write them, read one card at a time, each card mapped to the data rows the vCard writer
// turns back into the same card. Streams: only the card being read is held in memory.

#include <cstddef>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/raw_contacts.hpp"
#include "model/data_fields.hpp"

namespace kinroll::vcard {

// One data row of a read card, in the named fields of its mimetype: one of the catalogue's, or
// model::kMimeVcardProperty with the raw keys data1 .. data4 for a property kept as it came.
struct ImportedRow {
  std::string mimetype;
  model::FieldMap fields;
  // The card prefers this row (PREF): the writer writes PREF for a super-primary row, so store
  // it as primary and super-primary.
  bool is_primary = false;

  bool operator==(const ImportedRow&) const = default;
};

// A line of a card that could not be read (no property name or no ":", or a value that cannot
// be decoded): left out, the rest of the card is read.
struct SkippedLine {
  std::size_t line = 0;  // 1-based
  std::string reason;    // for example "not a property (NAME:value)"

  bool operator==(const SkippedLine&) const = default;
};

struct ReadCard {
  std::size_t line = 0;                     // line of BEGIN:VCARD, 1-based
  std::optional<std::string> uid;           // UID as written ("urn:uuid:" kept), if any; the
                                            // line itself is also a kept row
  std::optional<std::string> display_name;  // the raw contact's display_name: FN, else N's
                                            // given and family name
  std::vector<ImportedRow> rows;            // in the writer's order of properties
  // What can be neither held by the catalogue nor kept, by property name (upper case, group
  // stripped): "KEY" -> 1 for Base64 that does not decode. The writer's own lines (BEGIN, END,
  // VERSION, PRODID, REV, its normalised numbers and stored codes, and labels taken by their
  // group) are not counted.
  std::map<std::string, std::size_t> not_imported;
  std::vector<SkippedLine> skipped;  // lines of the card that could not be read, in order
};

// A card that could not be read: reported, then skipped; the reader goes on with the next one.
struct UnreadableCard {
  std::size_t line = 0;  // line where the card begins (or where the stray text is), 1-based
  std::string reason;    // for example "card larger than 16 MiB"

  bool operator==(const UnreadableCard&) const = default;
};

using CardResult = std::variant<ReadCard, UnreadableCard>;

// Bounds on what one input may make the reader hold.
inline constexpr std::size_t kMaxCardBytes = std::size_t{16} << 20;  // one card, folded
inline constexpr std::size_t kMaxLineBytes = kMaxCardBytes;          // one unfolded line

// Reads cards from a stream, one per call to next(). The stream must outlive the reader. A card
// ends at a line that begins with END:VCARD (old phones put more after it), else where the next
// card begins or the input ends: what it holds up to there is read.
class CardReader {
 public:
  explicit CardReader(std::istream& in);
  ~CardReader();
  CardReader(CardReader&&) noexcept;
  CardReader& operator=(CardReader&&) noexcept;

  // The next card, read or unreadable; nothing at the end of the input.
  std::optional<CardResult> next();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// All cards of a text (tests, editors' temporary files): CardReader over a string.
std::vector<CardResult> read_cards(std::string_view text);

// What the reader gives for the card the writer makes of a stored raw contact: the stored rows
// in the form of a read card, to compare with a card being imported. (The writer does not keep
// everything apart: a missing type is written as the default one, so stored rows and read rows
// are only comparable after this round.)
ReadCard read_back(const db::RawContact& raw_contact, std::span<const model::DataRow> rows);

// The data rows a read card becomes once stored, numbered from 1 as a fresh store numbers
// them: what the writer is given for it without a database in between.
std::vector<model::DataRow> stored_rows(const ReadCard& card, std::int64_t raw_contact_id);

// A digest of the card's content (display name and rows of the catalogue, flags included; not
// its line, UID, kept properties or the not-imported counts), stable across runs and builds: 64
// lower-case hex digits of SHA-256. Cards without UID are matched by it.
std::string content_digest(const ReadCard& card);

}  // namespace kinroll::vcard
