#pragma once
// What one writer's acknowledged changes must have left in the database, and the rows it may
// change next. Each writer changes only rows of its own (the raw contacts it created and its
// share of the starting book), so the expected end state is exact: the last value of every
// field, and version counters that count every acknowledged change, overwritten or not.

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "contact_change.hpp"

namespace kinroll::soak {

class WriteLedger {
 public:
  struct RawContact {
    std::optional<std::string> display_name;  // once this writer has set it
    std::int64_t version = 1;
    bool deleted = false;
    bool own = false;  // created by this writer, so it may be deleted
  };
  struct DataRow {
    std::int64_t raw_contact_id = 0;
    std::string field;  // the field this writer sets, kept in data1
    std::string value;
    std::int64_t data_version = 1;
    bool deleted = false;
  };

  // A contact of the starting book that this writer may change but never delete.
  void adopt(std::int64_t raw_contact_id, std::int64_t version);

  // Records a change the daemon acknowledged; `created` is the id it returned for an insertion.
  // A batch's change on its new raw contact comes here with that contact as its target.
  void apply(const ContactChange& change, std::optional<std::int64_t> created);
  // One committed call or batch: one step of the change counter and `log_rows` change-log rows.
  void committed(std::size_t log_rows);
  // A call or batch whose outcome is unknown (no answer, or an error after which it may have
  // committed): one possible step of the counter; the rows it touched leave both the checks
  // and the choices.
  void unsure(std::span<const ContactChange> changes);

  // The raw contact a change writes to; `new_raw` stands for the one its batch creates.
  std::int64_t raw_contact_of(const ContactChange& change, std::int64_t new_raw) const;

  // Choices for the next change; nothing when there is none to choose.
  std::size_t own_live_count() const { return own_live_.size(); }
  std::optional<std::int64_t> pick_own_raw(std::mt19937& random) const;
  std::optional<std::int64_t> pick_raw(std::mt19937& random) const;
  std::optional<std::int64_t> pick_row(std::mt19937& random) const;
  // Rows this writer added to `raw_contact_id` and has not deleted.
  std::vector<std::int64_t> rows_of(std::int64_t raw_contact_id) const;
  const DataRow& row(std::int64_t id) const { return rows_.at(id); }

  // For the final checks.
  const std::map<std::int64_t, RawContact>& raw_contacts() const { return raws_; }
  const std::map<std::int64_t, DataRow>& rows() const { return rows_; }
  bool uncertain(std::int64_t raw_contact_id) const { return uncertain_.count(raw_contact_id); }
  std::uint64_t writes() const { return writes_; }
  std::uint64_t log_rows() const { return log_rows_; }
  std::uint64_t unsure_writes() const { return unsure_writes_; }

 private:
  void leave_choices(std::int64_t raw_contact_id);

  std::map<std::int64_t, RawContact> raws_;
  std::map<std::int64_t, DataRow> rows_;
  std::set<std::int64_t> uncertain_;  // raw contacts
  // Choices: live raw contacts (adopted and own), own ones, and live rows this writer added.
  std::vector<std::int64_t> live_, own_live_, live_rows_;
  std::uint64_t writes_ = 0;
  std::uint64_t log_rows_ = 0;
  std::uint64_t unsure_writes_ = 0;
};

}  // namespace kinroll::soak
