#include "vcard/card_reader.hpp"

#include <algorithm>
#include <iterator>
#include <sstream>

#include "vcard/card_mapping.hpp"
#include "vcard/content_line.hpp"
#include "vcard/logical_lines.hpp"

namespace kinroll::vcard {

namespace {

// So many properties in one card is no address-book entry; the bound keeps a card of tiny
// lines from costing many times its size in memory.
constexpr std::size_t kMaxCardProperties = 20000;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "BEGIN:VCARD" / "END:VCARD", in any case, with a group or not; `more_after` lets anything
// follow the marker on its line.
bool is_marker(std::string_view text, std::string_view marker, bool more_after) {
  text = trim(text);
  if (const std::size_t dot = text.find('.');
      dot != std::string_view::npos && dot < text.find(':')) {
    text.remove_prefix(dot + 1);
  }
  if (more_after) text = text.substr(0, marker.size());
  return iequals(text, marker);
}

bool is_begin(std::string_view text) {
  return is_marker(text, "BEGIN:VCARD", false);
}

// Old phones end a card with "END:VCARD." and the like.
bool is_end(std::string_view text) {
  return is_marker(text, "END:VCARD", true);
}

std::string mib(std::size_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

}  // namespace

struct CardReader::State {
  explicit State(std::istream& in) : lines(in, kMaxLineBytes) {}

  LogicalLines lines;
  // Set when UTF-16 input is met, so that later calls return nothing instead of reporting it
  // again.
  bool finished = false;
  bool in_stray_text = false;

  CardResult read_card(std::size_t begin);
  std::optional<CardResult> next();
};

std::optional<CardResult> CardReader::State::next() {
  while (!finished) {
    auto line = lines.next(false);
    if (!line) break;
    if (line->utf16) {
      finished = true;
      return UnreadableCard{line->number,
                            "the file is UTF-16 text; convert it to UTF-8 first (for example "
                            "with iconv -f UTF-16 -t UTF-8)"};
    }
    // An overlong line is tested neither for blankness nor for BEGIN, so it falls through and
    // counts as stray text.
    if (!line->too_long && trim(line->text).empty()) continue;
    if (!line->too_long && is_begin(line->text)) {
      in_stray_text = false;
      return read_card(line->number);
    }
    if (!in_stray_text) {
      in_stray_text = true;  // reported once, up to the next card
      return UnreadableCard{line->number, "text outside a card (a card begins with BEGIN:VCARD)"};
    }
  }
  return std::nullopt;
}

CardResult CardReader::State::read_card(std::size_t begin) {
  std::vector<ContentLine> properties;
  std::vector<SkippedLine> skipped;
  std::size_t bytes = 0;
  bool version21 = false;
  bool version4 = false;
  std::size_t nested = 0;  // depth inside a card embedded by AGENT
  std::optional<std::string> error;
  const auto fail = [&](std::string reason) {
    error = std::move(reason);
    properties.clear();
    properties.shrink_to_fit();
    skipped.clear();
    skipped.shrink_to_fit();
  };

  for (;;) {
    // A card cut off by the end of the input is read up to there.
    auto line = lines.next(version21);
    if (!line) break;
    bytes += line->bytes;
    if (!error && (bytes > kMaxCardBytes || line->too_long)) {
      fail("card larger than " + mib(kMaxCardBytes));
    }
    if (!line->too_long && trim(line->text).empty()) continue;
    if (nested > 0) {
      if (is_end(line->text)) --nested;
      if (is_begin(line->text)) ++nested;
      continue;
    }
    if (is_end(line->text)) break;
    if (is_begin(line->text)) {
      const bool agent = !properties.empty() && properties.back().name == "AGENT" &&
                         trim(properties.back().value).empty();
      if (agent) {
        nested = 1;
        continue;
      }
      // The card before never ended: like one cut off by the end of the input, it is read up
      // to here, and this line starts the next one.
      lines.push_back(std::move(*line));
      break;
    }
    if (error) continue;  // read on to its end, keeping nothing
    // Unreadable lines are held too, so they count against the bound.
    if (properties.size() + skipped.size() == kMaxCardProperties) {
      fail("more than " + std::to_string(kMaxCardProperties) + " properties");
      continue;
    }
    auto property = parse_content_line(line->text, line->number);
    if (!property) {
      skipped.push_back({line->number, "not a property (NAME:value)"});
      continue;
    }
    if (property->name == "VERSION") {
      const std::string_view version = trim(property->value);
      version21 = version == "2.1";
      version4 = version == "4.0";
    }
    properties.push_back(std::move(*property));
  }
  if (error) return UnreadableCard{begin, *error};
  ReadCard card = map_card(begin, properties, version4);
  // The mapper's own (values it could not decode) and the reader's, in the order of the lines.
  card.skipped.insert(card.skipped.end(), std::make_move_iterator(skipped.begin()),
                      std::make_move_iterator(skipped.end()));
  std::stable_sort(card.skipped.begin(), card.skipped.end(),
                   [](const SkippedLine& a, const SkippedLine& b) { return a.line < b.line; });
  return card;
}

CardReader::CardReader(std::istream& in) : state_(std::make_unique<State>(in)) {}
// Defined here because unique_ptr needs the complete State to destroy it.
CardReader::~CardReader() = default;
CardReader::CardReader(CardReader&&) noexcept = default;
CardReader& CardReader::operator=(CardReader&&) noexcept = default;

// Moving from a reader leaves state_ null, so next() must not be called on the moved-from object.
std::optional<CardResult> CardReader::next() {
  return state_->next();
}

std::vector<CardResult> read_cards(std::string_view text) {
  std::istringstream in{std::string(text)};
  // Declared after the stream, so the reader is destroyed before it.
  CardReader reader(in);
  std::vector<CardResult> out;
  while (auto card = reader.next()) out.push_back(std::move(*card));
  return out;
}

}  // namespace kinroll::vcard
