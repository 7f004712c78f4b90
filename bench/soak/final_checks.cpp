/*
 * Compares the database with what the ledgers say was acknowledged. SQLite's own integrity check
 * comes first, then the change counter and the change log against sums over all ledgers, and last
 * each expected row by its id. Writes of unknown outcome widen the accepted range of the sums, and
 * the raw contacts they touched are left out of the row comparison. Each result goes to the checks
 * with its figures, and a mismatch does not keep the later steps from running.
 */
#include "final_checks.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <string>
#include <vector>

namespace kinroll::soak {

namespace {

constexpr std::size_t kShownMismatches = 5;

// SQLite answers with the single row "ok" for an intact file and otherwise with one row per
// problem. Joined by semicolons, only the first case equals "ok".
std::string integrity_of(SQLite::Database& db) {
  SQLite::Statement check(db, "PRAGMA integrity_check");
  std::string result;
  while (check.executeStep()) {
    result += (result.empty() ? "" : "; ") + check.getColumn(0).getString();
  }
  return result;
}

// Compares every row a ledger expects with the database; appends what differs.
class LedgerCheck {
 public:
  // Both statements are prepared once and then reused for every id of every ledger, so the
  // database must outlive this object.
  explicit LedgerCheck(SQLite::Database& db)
      : raw_(db, "SELECT deleted, version, display_name FROM raw_contacts WHERE _id = ?1"),
        row_(db, "SELECT raw_contact_id, data1, data_version FROM data WHERE _id = ?1") {}

  void check(const WriteLedger& ledger) {
    for (const auto& [id, expected] : ledger.raw_contacts()) {
      // After a write of unknown outcome either state may be right, so the raw contact is neither
      // compared nor counted.
      if (ledger.uncertain(id)) continue;
      ++raw_contacts_;
      raw_.bind(1, id);
      // A deleted raw contact must still be there with its flag set, so a missing row is a
      // mismatch in either case. The name is compared only when the ledger holds one.
      if (!raw_.executeStep()) {
        differs("raw contact " + std::to_string(id) + " is missing");
      } else if ((raw_.getColumn(0).getInt() != 0) != expected.deleted ||
                 raw_.getColumn(1).getInt64() != expected.version ||
                 (expected.display_name &&
                  raw_.getColumn(2).getString() != *expected.display_name)) {
        differs("raw contact " + std::to_string(id) + ": deleted " + raw_.getColumn(0).getString() +
                " version " + raw_.getColumn(1).getString() + " name " +
                raw_.getColumn(2).getString() + ", expected deleted " +
                (expected.deleted ? "1" : "0") + " version " + std::to_string(expected.version) +
                " name " + expected.display_name.value_or("(as it was)"));
      }
      // SQLite refuses to bind a value to a statement that has been stepped and not reset, so this
      // must come before the next id.
      raw_.reset();
    }
    for (const auto& [id, expected] : ledger.rows()) {
      // Uncertainty is kept by raw contact, so a data row is looked up through its owner.
      if (ledger.uncertain(expected.raw_contact_id)) continue;
      ++rows_;
      row_.bind(1, id);
      const bool present = row_.executeStep();
      // Unlike a raw contact, a deleted data row must be gone altogether.
      if (expected.deleted) {
        if (present) differs("data row " + std::to_string(id) + " was deleted but is present");
      } else if (!present) {
        differs("data row " + std::to_string(id) + " is missing");
      } else if (row_.getColumn(0).getInt64() != expected.raw_contact_id ||
                 row_.getColumn(1).getString() != expected.value ||
                 row_.getColumn(2).getInt64() != expected.data_version) {
        differs("data row " + std::to_string(id) + ": " + row_.getColumn(1).getString() +
                " data_version " + row_.getColumn(2).getString() + ", expected " + expected.value +
                " data_version " + std::to_string(expected.data_version));
      }
      row_.reset();
    }
  }

  std::size_t raw_contacts() const { return raw_contacts_; }
  std::size_t rows() const { return rows_; }
  const std::vector<std::string>& mismatches() const { return mismatches_; }
  std::size_t mismatch_count() const { return mismatch_count_; }

 private:
  void differs(std::string what) {
    // Counting goes on after the list is full: seven mismatches give a count of seven and five
    // texts.
    if (++mismatch_count_ <= kShownMismatches) mismatches_.push_back(std::move(what));
  }

  SQLite::Statement raw_, row_;
  std::size_t raw_contacts_ = 0, rows_ = 0, mismatch_count_ = 0;
  std::vector<std::string> mismatches_;
};

}  // namespace

// The daemon must have exited, since a write committed between two of the queries would make their
// figures disagree. The start counter must date from before the first write.
void check_database(const std::filesystem::path& database, std::int64_t start_counter,
                    std::span<const WriteLedger> ledgers, Checks& checks) {
  // Read-write, so that SQLite can take in what the write-ahead log still holds.
  SQLite::Database db(database.string(), SQLite::OPEN_READWRITE);
  const auto integrity = integrity_of(db);
  checks.check("PRAGMA integrity_check", integrity == "ok", integrity);

  std::uint64_t writes = 0, unsure = 0, log_rows = 0;
  for (const auto& ledger : ledgers) {
    writes += ledger.writes();
    unsure += ledger.unsure_writes();
    log_rows += ledger.log_rows();
  }
  const auto counter =
      db.execAndGet("SELECT CAST( value AS INTEGER ) FROM sync_state WHERE key = 'change_counter'")
          .getInt64();
  const auto steps = static_cast<std::uint64_t>(counter - start_counter);
  // With a start of 100, 40 acknowledged writes and 2 unsure ones, a counter from 140 to 142
  // passes. A counter below the start would wrap to a huge number of steps, so it is ruled out
  // first.
  checks.check("change counter counts the committed writes",
               counter >= start_counter && steps >= writes && steps <= writes + unsure,
               "from " + std::to_string(start_counter) + " to " + std::to_string(counter) + ", " +
                   std::to_string(steps) + " steps for " + std::to_string(writes) +
                   " acknowledged calls and batches (" + std::to_string(unsure) +
                   " more of unknown outcome)");

  // The start counter is bound once and used twice. Without newer rows max() is NULL and COALESCE
  // returns the start counter, so a run without writes still passes the comparison of last with
  // counter.
  SQLite::Statement logged(db,
                           "SELECT count(*), count( DISTINCT counter ), COALESCE( max( counter ), "
                           "?1 ) FROM change_log WHERE counter > ?1");
  logged.bind(1, start_counter);
  // An aggregate without GROUP BY yields exactly one row, even over no rows, so the columns can be
  // read without a test.
  logged.executeStep();
  const auto rows = static_cast<std::uint64_t>(logged.getColumn(0).getInt64());
  const auto counters = static_cast<std::uint64_t>(logged.getColumn(1).getInt64());
  const auto last = logged.getColumn(2).getInt64();
  // A single call and a batch on three raw contacts make four rows under two counter values. With
  // unsure writes the ledgers give only the least number, but the newest log row must carry the
  // current counter in both cases.
  checks.check("change log holds one row per touched raw contact of each write",
               unsure == 0 ? rows == log_rows && counters == writes && last == counter
                           : rows >= log_rows && counters >= writes && last == counter,
               std::to_string(rows) + " rows under " + std::to_string(counters) +
                   " counter values up to " + std::to_string(last) + ", expected " +
                   std::to_string(log_rows) + " under " + std::to_string(writes));

  // One object serves all ledgers, so its counts and its limit on shown mismatches cover the whole
  // run.
  LedgerCheck ledger_check(db);
  for (const auto& ledger : ledgers) ledger_check.check(ledger);
  std::string figures = std::to_string(ledger_check.raw_contacts()) + " raw contacts and " +
                        std::to_string(ledger_check.rows()) + " data rows compared, " +
                        std::to_string(ledger_check.mismatch_count()) + " differ";
  for (const auto& mismatch : ledger_check.mismatches()) figures += "; " + mismatch;
  checks.check("every acknowledged write is in the database", ledger_check.mismatch_count() == 0,
               figures);
}

}  // namespace kinroll::soak
