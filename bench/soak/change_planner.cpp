/*
 * Turns what a ledger holds into a description of the next change or batch. Planning only reads
 * the ledger and sends nothing, so the caller has to record each outcome before asking again, or
 * the limits on contacts and rows would be judged on old counts. The planner's own state is its
 * random generator, the serial behind new values and the step of the rotation.
 */
#include "change_planner.hpp"

#include <cstdio>

namespace kinroll::soak {

namespace {

// Raw contacts a writer keeps alive of its own, and rows it adds to one raw contact.
constexpr std::size_t kOwnContacts = 16;
constexpr std::size_t kRowsPerContact = 2;

}  // namespace

// A fixed seed per writer, 7919 for writer 0 and 15838 for writer 1, gives each its own repeatable
// random sequence.
ChangePlanner::ChangePlanner(int writer)
    : writer_(writer), random_(7919u * static_cast<unsigned>(writer + 1)) {}

std::string ChangePlanner::fresh(const char* what) {
  return std::string("soak ") + what + " w" + std::to_string(writer_) + " #" +
         std::to_string(++serial_);
}

// Its last seven digits begin with the writer's number plus one, so a phone search for a
// starting contact (whose numbers end in 0 and six more digits) never finds it.
std::string ChangePlanner::fresh_number() {
  // Writer 0 with serial 1 gets +49 170 1000001. The leading digit holds for writers 0 to 8;
  // writer 9 would put two digits there. The serial is shared with fresh(), and its last six
  // digits repeat after a million values.
  char digits[32];
  std::snprintf(digits, sizeof digits, "+49 170 %d%06llu", writer_ + 1,
                static_cast<unsigned long long>(++serial_ % 1000000));
  return digits;
}

ContactChange ChangePlanner::rename(std::int64_t raw_contact_id) {
  return {ChangeKind::UpdateRaw, raw_contact_id, false, {}, "display_name", fresh("name")};
}

ContactChange ChangePlanner::add_row(std::int64_t raw_contact_id, bool phone) {
  if (phone)
    return {ChangeKind::AddData, raw_contact_id, false, kPhoneMime, "number", fresh_number()};
  return {ChangeKind::AddData, raw_contact_id, false, kNoteMime, "note", fresh("note")};
}

// Keeps the field the row already has, so a phone row gets a new number and a note row a new text.
ContactChange ChangePlanner::update_row(std::int64_t row, const WriteLedger& ledger) {
  const auto& field = ledger.row(row).field;
  return {ChangeKind::UpdateData,
          row,
          false,
          {},
          field,
          field == "number" ? fresh_number() : fresh("note")};
}

ContactChange ChangePlanner::insert_or_delete_raw(const WriteLedger& ledger) {
  if (ledger.own_live_count() < kOwnContacts) {
    return {ChangeKind::InsertRaw, 0, false, {}, "display_name", fresh("name")};
  }
  // There are at least kOwnContacts to choose from here, so the pick can be dereferenced.
  return {ChangeKind::DeleteRaw, *ledger.pick_own_raw(random_), false, {}, {}, {}};
}

ContactChange ChangePlanner::add_or_delete_row(const WriteLedger& ledger,
                                               std::int64_t raw_contact_id) {
  const auto rows = ledger.rows_of(raw_contact_id);
  if (rows.size() >= kRowsPerContact) {
    return {ChangeKind::DeleteData, rows[random_() % rows.size()], false, {}, {}, {}};
  }
  return add_row(raw_contact_id, random_() % 2 == 0);
}

// Steps through create or delete contact, add or delete row, update row, rename. A step with
// nothing to work on falls through to a simpler one, so an empty ledger leads to an insertion.
ContactChange ChangePlanner::next_single(const WriteLedger& ledger) {
  const auto raw = ledger.pick_raw(random_);
  switch (step_++ % 4) {
    case 0:
      break;
    case 1:
      if (raw) return add_or_delete_row(ledger, *raw);
      break;
    case 2:
      if (const auto row = ledger.pick_row(random_)) return update_row(*row, ledger);
      if (raw) return add_or_delete_row(ledger, *raw);
      break;
    default:
      if (raw) return rename(*raw);
      break;
  }
  return insert_or_delete_raw(ledger);
}

std::vector<ContactChange> ChangePlanner::next_batch(const WriteLedger& ledger) {
  // The insertion has to stay first: the two rows after it name their contact as the first one
  // this batch creates, and their target of 0 is not used.
  std::vector<ContactChange> batch{
      {ChangeKind::InsertRaw, 0, false, {}, "display_name", fresh("name")},
      {ChangeKind::AddData, 0, true, kPhoneMime, "number", fresh_number()},
      {ChangeKind::AddData, 0, true, kNoteMime, "note", fresh("note")},
  };
  if (const auto raw = ledger.pick_raw(random_)) batch.push_back(rename(*raw));
  const auto updated = ledger.pick_row(random_);
  if (updated) batch.push_back(update_row(*updated, ledger));
  // The two picks are independent and may hit the same row; it is then only updated, not deleted
  // as well.
  if (const auto gone = ledger.pick_row(random_); gone && gone != updated) {
    batch.push_back({ChangeKind::DeleteData, *gone, false, {}, {}, {}});
  }
  // Last, so that nothing after it refers to the deleted contact.
  if (ledger.own_live_count() + 1 > kOwnContacts) {
    // The added one stands for this batch's own insertion, which the ledger does not know yet.
    // With 15 live contacts nothing is deleted; with 16 an older one goes, and the count stays at
    // 16.
    batch.push_back({ChangeKind::DeleteRaw, *ledger.pick_own_raw(random_), false, {}, {}, {}});
  }
  return batch;
}

}  // namespace kinroll::soak
