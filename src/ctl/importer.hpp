#pragma once
// The import of read cards into one account: each card matched to the raw contact it was
// imported as before (by UID, or by a digest of its content when it has none) or, for a card
// exported from this address book, to the contact it came from; new cards created, changed
// ones replaced, equal ones left alone. Cards go to the daemon in batches, each one ApplyBatch
// that either stores all of its cards or none.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ctl/book_view.hpp"
#include "ctl/card_changes.hpp"
#include "ctl/contacts_client.hpp"
#include "ctl/duplicate_index.hpp"
#include "vcard/card_reader.hpp"

namespace kinroll::ctl {

struct ImportSummary {
  std::size_t created = 0;
  std::size_t updated = 0;
  std::size_t unchanged = 0;
  std::size_t skipped = 0;
  std::map<std::string, std::size_t> not_imported;  // property name -> count
  // Cards created or updated that share a duplicate key with another contact in the book.
  std::size_t look_known = 0;
};

// Bounds of one batch, far below the bus's message limits.
struct BatchLimits {
  std::size_t cards = 500;
  std::size_t bytes = std::size_t{8} << 20;
};

class Importer {
 public:
  // `errors` receives one line per card that could not be read or stored, one per line left
  // out of a card that went in ("FILE:LINE: skipped: REASON"), and one per field of it whose
  // text was stored with U+FFFD for what the bus cannot carry ("FILE:LINE: replaced: ...").
  Importer(ContactsClient& client, BookView& book, Account account, std::ostream& errors,
           BatchLimits limits = {});

  // One card of `file` as the reader gave it.
  void add(const std::string& file, vcard::CardResult card);
  // Sends what is still pending and waits until the daemon has stored it.
  void finish();

  const ImportSummary& summary() const { return summary_; }
  // Some card was unreadable or could not be stored (lines left out of a stored card, or
  // characters replaced in it, are not a failure: they are reported, and the card is in).
  bool failed() const { return summary_.skipped > 0; }

 private:
  struct Pending {
    std::string where;  // FILE:LINE
    std::string key;    // the sourceid it is matched by
    bool creates = false;
    std::size_t first_op = 0;
    std::size_t insert_index = 0;
    bool looks_known = false;
  };

  void queue(const std::string& where, const vcard::ReadCard& card);
  // Sends the pending cards as one batch, once the batch before it is answered.
  void flush();
  // Waits for the answer to the batch in flight and takes stock of it.
  void complete();
  // `op`: the operation the daemon named as failing, if any.
  void report_failed_batch(const std::vector<Pending>& cards, const std::string& reason,
                           std::optional<std::size_t> op);

  ContactsClient& client_;
  BookView& book_;
  Account account_;
  std::ostream& errors_;
  BatchLimits limits_;
  ImportSummary summary_;
  std::unordered_map<std::string, std::int64_t> by_sourceid_;
  std::unordered_map<std::string, std::int64_t> by_carddav_uid_;
  DuplicateIndex known_;  // the contacts in the book before the import

  std::vector<BatchOp> ops_;
  std::vector<Pending> pending_;
  std::unordered_set<std::string> pending_keys_;
  // The batch the daemon is storing while the next one is read.
  std::vector<Pending> in_flight_;
  std::unordered_set<std::string> in_flight_keys_;
  std::size_t inserts_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace kinroll::ctl
