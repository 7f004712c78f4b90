#pragma once
// Chooses a writer's next change from the rows its ledger offers: a rotation of single calls
// (create or delete a raw contact, add or delete a data row, patch a row, rename a contact)
// and batches that do all of these at once. The number of live contacts and rows stays
// bounded, so the address book the readers see keeps its size however long the soak runs.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "contact_change.hpp"
#include "write_ledger.hpp"

namespace kinroll::soak {

class ChangePlanner {
 public:
  explicit ChangePlanner(int writer);

  ContactChange next_single(const WriteLedger& ledger);
  // Starts with the insertion of a raw contact; the rest refer to it or to older rows.
  std::vector<ContactChange> next_batch(const WriteLedger& ledger);

 private:
  ContactChange insert_or_delete_raw(const WriteLedger& ledger);
  ContactChange add_or_delete_row(const WriteLedger& ledger, std::int64_t raw_contact_id);
  ContactChange update_row(std::int64_t row, const WriteLedger& ledger);
  ContactChange rename(std::int64_t raw_contact_id);
  ContactChange add_row(std::int64_t raw_contact_id, bool phone);
  // A text no other change of any writer ever writes.
  std::string fresh(const char* what);
  std::string fresh_number();

  int writer_;
  std::mt19937 random_;
  std::uint64_t serial_ = 0;
  unsigned step_ = 0;
};

}  // namespace kinroll::soak
