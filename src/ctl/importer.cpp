#include "ctl/importer.hpp"

#include <charconv>

#include "platform/bus_error.hpp"

namespace kinroll::ctl {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr std::size_t kOpOverhead = 64;

// A rough size, used only to decide when a batch is full. A kind of 8 characters, an empty target
// and one field with a 4-character key and 10 characters of text give 64 + 8 + 4 + 16 + 10 = 102.
std::size_t estimated_bytes(const BatchOp& op) {
  std::size_t bytes = kOpOverhead + op.kind.size() + op.target.size();
  for (const auto& [key, value] : op.args) {
    bytes += key.size() + 16;
    if (const auto* text = std::get_if<std::string>(&value)) bytes += text->size();
    if (const auto* blob = std::get_if<model::Bytes>(&value)) bytes += blob->size();
  }
  return bytes;
}

// The operation a batch error names ("operation #12 (add_data): ..."), if it names one.
std::optional<std::size_t> failed_operation(std::string_view message) {
  constexpr std::string_view kMarker = "operation #";
  const auto at = message.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  const char* begin = message.data() + at + kMarker.size();
  std::size_t index = 0;
  // from_chars stops at the first character that is not a digit, so "operation #12 (add_data)"
  // gives 12. A marker without a number after it gives nullopt.
  const auto [end, error] = std::from_chars(begin, message.data() + message.size(), index);
  if (error != std::errc() || end == begin) return std::nullopt;
  return index;
}

}  // namespace

Importer::Importer(ContactsClient& client, BookView& book, Account account, std::ostream& errors,
                   BatchLimits limits)
    : client_(client), book_(book), account_(std::move(account)), errors_(errors), limits_(limits) {
  BookView::ReadScope scope(book_);
  by_sourceid_ = book_.live_by_sourceid(account_.type, account_.name);
  by_carddav_uid_ = book_.live_by_carddav_uid();
  known_ = DuplicateIndex(book_.live_contacts(duplicate_key_mimetypes()));
}

void Importer::add(const std::string& file, vcard::CardResult result) {
  if (const auto* unreadable = std::get_if<vcard::UnreadableCard>(&result)) {
    errors_ << file << ':' << unreadable->line << ": " << unreadable->reason << '\n';
    ++summary_.skipped;
    return;
  }
  auto& card = std::get<vcard::ReadCard>(result);
  // Lines left out of a card that goes in: named here, and no failure of the import.
  for (const vcard::SkippedLine& skipped : card.skipped) {
    errors_ << file << ':' << skipped.line << ": skipped: " << skipped.reason << '\n';
  }
  const std::string where = file + ':' + std::to_string(card.line);
  // A character the bus cannot carry would fail the whole batch the card goes in: it is
  // replaced, said, and the card goes in with everything else it holds.
  for (const auto& replaced : replace_what_the_bus_cannot_carry(card)) {
    errors_ << where << ": replaced: " << replaced << '\n';
  }
  for (const auto& [name, count] : card.not_imported) summary_.not_imported[name] += count;
  queue(where, card);
}

void Importer::queue(const std::string& where, const vcard::ReadCard& card) {
  const std::string key = card.uid ? *card.uid : vcard::content_digest(card);
  // A card seen twice must see the first one stored.
  if (pending_keys_.contains(key)) flush();
  if (in_flight_keys_.contains(key)) complete();
  client_.pump();

  std::optional<std::int64_t> match;
  if (const auto found = by_sourceid_.find(key); found != by_sourceid_.end()) {
    match = found->second;
  } else if (card.uid) {
    std::string_view uid = *card.uid;
    if (uid.starts_with(kUrnPrefix)) uid.remove_prefix(kUrnPrefix.size());
    if (const auto exported = by_carddav_uid_.find(std::string(uid));
        exported != by_carddav_uid_.end()) {
      match = exported->second;
    }
  }

  Pending pending{where, key, !match.has_value(), ops_.size(), inserts_};
  std::optional<StoredContact> stored;
  if (match) {
    BookView::ReadScope scope(book_);
    stored = book_.load(*match);
  }
  if (stored) {
    if (same_content(card, *stored)) {
      ++summary_.unchanged;
      return;
    }
    append_replacement(ops_, *stored, card);
  } else {
    pending.creates = true;
    append_creation(ops_, inserts_++, card, account_, key);
  }
  for (std::size_t i = pending.first_op; i < ops_.size(); ++i) bytes_ += estimated_bytes(ops_[i]);
  pending.looks_known = known_.shares(duplicate_keys(card), match);
  pending_keys_.insert(key);
  pending_.push_back(std::move(pending));
  if (pending_.size() >= limits_.cards || bytes_ >= limits_.bytes) flush();
}

void Importer::report_failed_batch(const std::vector<Pending>& cards, const std::string& reason,
                                   std::optional<std::size_t> op) {
  // Nothing of the batch was stored: name the card that failed and the others with it.
  std::size_t culprit = cards.size();
  if (op) {
    for (std::size_t i = 0; i < cards.size(); ++i) {
      // The last card that starts at or before the failing operation owns it: with first_op values
      // 0, 4 and 9, operation 6 belongs to the second card. Without an operation culprit stays at
      // cards.size(), and the reason is printed for each card.
      if (cards[i].first_op <= *op) culprit = i;
    }
  }
  for (std::size_t i = 0; i < cards.size(); ++i) {
    errors_ << cards[i].where << ": not imported: ";
    if (culprit == cards.size() || culprit == i) {
      errors_ << reason << '\n';
    } else {
      errors_ << "its batch failed with the card at " << cards[culprit].where << '\n';
    }
  }
  summary_.skipped += cards.size();
}

void Importer::flush() {
  // Only one batch may be in flight, so the previous answer is collected before the next batch is
  // sent.
  complete();
  if (pending_.empty()) return;
  try {
    client_.send_batch(ops_);
    // Moved only after send_batch has returned, because the handler below still needs pending_
    // when it throws.
    in_flight_ = std::move(pending_);
    in_flight_keys_ = std::move(pending_keys_);
  } catch (const platform::BusError& error) {
    // The batch could not be built: nothing was sent. (Not for text the bus cannot carry: add()
    // has replaced that in each card.)
    report_failed_batch(pending_, error.what(), failed_operation(error.what()));
  }
  ops_.clear();
  pending_.clear();
  pending_keys_.clear();
  inserts_ = 0;
  bytes_ = 0;
}

void Importer::complete() {
  if (in_flight_.empty()) return;
  try {
    const auto ids = client_.finish_batch();
    for (const auto& card : in_flight_) {
      if (card.creates) {
        by_sourceid_[card.key] = ids.at(card.first_op);
        ++summary_.created;
      } else {
        ++summary_.updated;
      }
      if (card.looks_known) ++summary_.look_known;
    }
  } catch (const platform::ErrorReply& error) {
    report_failed_batch(in_flight_, error.what(), failed_operation(error.what()));
  }
  in_flight_.clear();
  in_flight_keys_.clear();
}

void Importer::finish() {
  flush();
  // flush() leaves its batch in flight, so the answer to the last one still has to be awaited.
  complete();
}

}  // namespace kinroll::ctl
