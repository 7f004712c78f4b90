/*
 * Models what one writer's changes should leave behind. apply() mirrors each acknowledged change
 * into two maps, which keep deleted entries for the final checks, and into lists of ids from which
 * the pick functions draw the next target. committed() is separate from apply() because a batch of
 * several changes counts as one write. Nothing here locks, so a ledger belongs to one thread.
 */
#include "write_ledger.hpp"

#include <algorithm>
#include <stdexcept>

namespace kinroll::soak {

namespace {

// Fills the gap with the last value, so order is lost: removing 4 from 4, 7, 9 leaves 9, 7. A
// missing value is ignored, which leave_choices() relies on for adopted contacts, as they are not
// in own_live_.
void erase_value(std::vector<std::int64_t>& values, std::int64_t value) {
  const auto at = std::find(values.begin(), values.end(), value);
  if (at == values.end()) return;
  *at = values.back();
  values.pop_back();
}

std::optional<std::int64_t> pick(const std::vector<std::int64_t>& values, std::mt19937& random) {
  if (values.empty()) return std::nullopt;
  return values[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(random)];
}

}  // namespace

void WriteLedger::adopt(std::int64_t raw_contact_id, std::int64_t version) {
  raws_[raw_contact_id] = {std::nullopt, version, false, false};
  live_.push_back(raw_contact_id);
}

void WriteLedger::apply(const ContactChange& change, std::optional<std::int64_t> created) {
  // Checked before anything is recorded, so a throw leaves the ledger unchanged.
  if ((change.kind == ChangeKind::InsertRaw || change.kind == ChangeKind::AddData) && !created) {
    throw std::logic_error("an insertion without its new id");
  }
  switch (change.kind) {
    case ChangeKind::InsertRaw:
      raws_[*created] = {change.value, 1, false, true};
      live_.push_back(*created);
      own_live_.push_back(*created);
      break;
    case ChangeKind::UpdateRaw: {
      auto& raw = raws_.at(change.target);
      raw.display_name = change.value;
      ++raw.version;
      break;
    }
    case ChangeKind::DeleteRaw:
      // The entry stays in raws_ with its flag set; only the choices lose the contact and its
      // rows.
      raws_.at(change.target).deleted = true;
      leave_choices(change.target);
      break;
    case ChangeKind::AddData:
      rows_[*created] = {change.target, change.field, change.value, 1, false};
      // A change to a data row also steps the version of its raw contact. A new raw contact that
      // gets a row added, updated and deleted goes from version 1 to 4.
      ++raws_.at(change.target).version;
      live_rows_.push_back(*created);
      break;
    case ChangeKind::UpdateData: {
      auto& row = rows_.at(change.target);
      row.value = change.value;
      ++row.data_version;
      ++raws_.at(row.raw_contact_id).version;
      break;
    }
    case ChangeKind::DeleteData: {
      auto& row = rows_.at(change.target);
      row.deleted = true;
      ++raws_.at(row.raw_contact_id).version;
      erase_value(live_rows_, change.target);
      break;
    }
  }
}

void WriteLedger::committed(std::size_t log_rows) {
  ++writes_;
  log_rows_ += log_rows;
}

void WriteLedger::unsure(std::span<const ContactChange> changes) {
  ++unsure_writes_;
  for (const auto& change : changes) {
    // An insertion of unknown outcome has no id to follow; nothing of ours refers to it.
    if (change.kind == ChangeKind::InsertRaw || change.on_new_raw) continue;
    // The 0 is never returned, because the changes that would yield new_raw were skipped above.
    const auto raw = raw_contact_of(change, 0);
    uncertain_.insert(raw);
    leave_choices(raw);
  }
}

std::int64_t WriteLedger::raw_contact_of(const ContactChange& change, std::int64_t new_raw) const {
  switch (change.kind) {
    case ChangeKind::InsertRaw:
      return new_raw;
    case ChangeKind::UpdateData:
    case ChangeKind::DeleteData:
      return rows_.at(change.target).raw_contact_id;
    default:
      return change.on_new_raw ? new_raw : change.target;
  }
}

std::optional<std::int64_t> WriteLedger::pick_own_raw(std::mt19937& random) const {
  return pick(own_live_, random);
}

std::optional<std::int64_t> WriteLedger::pick_raw(std::mt19937& random) const {
  return pick(live_, random);
}

std::optional<std::int64_t> WriteLedger::pick_row(std::mt19937& random) const {
  return pick(live_rows_, random);
}

std::vector<std::int64_t> WriteLedger::rows_of(std::int64_t raw_contact_id) const {
  std::vector<std::int64_t> ids;
  for (const auto id : live_rows_) {
    if (rows_.at(id).raw_contact_id == raw_contact_id) ids.push_back(id);
  }
  return ids;
}

// Runs for deleted and for uncertain contacts; a second call for the same one finds nothing left
// to remove.
void WriteLedger::leave_choices(std::int64_t raw_contact_id) {
  erase_value(live_, raw_contact_id);
  erase_value(own_live_, raw_contact_id);
  std::erase_if(live_rows_,
                [&](std::int64_t id) { return rows_.at(id).raw_contact_id == raw_contact_id; });
}

}  // namespace kinroll::soak
