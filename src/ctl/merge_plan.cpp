/*
 * Works out a contact merge in memory, then turns the plan into the daemon's batch or into the
 * contact that a dry run prints. plan_merge seeds a builder with the kept contact, feeds it the
 * others in order and moves the plan out. The builder's sets and flags carry over from one contact
 * to the next, so an earlier contact wins over a later one. merge_batch and merged_contact read
 * the same plan, so a new kind of change has to be handled in each.
 */
#include "ctl/merge_plan.hpp"

#include <algorithm>
#include <unordered_set>

#include "ctl/duplicate_keys.hpp"
#include "model/data_fields.hpp"
#include "text/search_folding.hpp"
#include "vcard/kept_property.hpp"
#include "vcard/read_back.hpp"

namespace kinroll::ctl {
namespace {

bool holds_mimetype(const StoredContact& contact, std::string_view mimetype) {
  return std::any_of(contact.rows.begin(), contact.rows.end(),
                     [&](const model::DataRow& row) { return row.mimetype == mimetype; });
}

// The plan being built: what the kept contact holds so far.
class MergeBuilder {
 public:
  // Records what the kept contact holds as already seen, so that an equal detail of another
  // contact is not added again.
  explicit MergeBuilder(const StoredContact& kept)
      : name_(kept.raw.display_name.value_or("")),
        has_name_row_(holds_mimetype(kept, model::kMimeName)),
        has_photo_(holds_mimetype(kept, model::kMimePhoto)) {
    plan_.kept = kept.raw.id;
    for (const auto& row : kept.rows) {
      details_.insert(detail_identity(row.mimetype, model::row_to_fields(row)));
    }
    if (auto name = text::fold_for_identity(name_); !name.empty()) names_.insert(std::move(name));
  }

  // Order matters: each call sees what earlier ones added. If two others are both named Anna and
  // the kept contact is Ann, the first gives a nickname and the second none.
  void take(const StoredContact& other) {
    const auto other_name = other.raw.display_name.value_or("");
    const auto other_folded = text::fold_for_identity(other_name);
    // A contact without a name takes the first other's, name row and all.
    const bool adopts_name = text::fold_for_identity(name_).empty() && !other_folded.empty();
    // Entering the adopted name in names_ keeps the nickname step below from adding it a second
    // time.
    if (adopts_name) {
      plan_.display_name = other_name;
      name_ = other_name;
      names_.insert(other_folded);
    }
    for (const auto& row : other.rows) {
      if (row.mimetype == model::kMimeName) {
        // A name row comes along only with an adopted name, and only while there is none yet; the
        // flag then stops a second row of the same contact.
        if (adopts_name && !has_name_row_) add(row, model::row_to_fields(row));
        has_name_row_ = has_name_row_ || adopts_name;
      } else if (row.mimetype == model::kMimePhoto) {
        if (!has_photo_) add(row, model::row_to_fields(row));
        has_photo_ = true;
      } else if (!vcard::is_uid_row(row)) {
        auto fields = model::row_to_fields(row);
        // insert() reports whether the detail was new, which also removes duplicates among the
        // others themselves.
        if (details_.insert(detail_identity(row.mimetype, fields)).second) {
          add(row, std::move(fields));
        }
      }
    }
    // Another name the person goes by stays with them, as a nickname.
    if (!other_folded.empty() && names_.insert(other_folded).second) {
      model::FieldMap nickname{{"name", other_name}, {"type", kNicknameOtherName}};
      // Runs after the row loop, so a nickname row just taken from this contact already counts as
      // held.
      if (details_.insert(detail_identity(model::kMimeNickname, nickname)).second) {
        plan_.added.push_back({std::string(model::kMimeNickname), std::move(nickname), false});
      }
    }
    plan_.deleted.push_back(other.raw.id);
  }

  MergePlan finish() && { return std::move(plan_); }

 private:
  void add(const model::DataRow& row, model::FieldMap fields) {
    plan_.added.push_back({row.mimetype, std::move(fields), false});
  }

  MergePlan plan_;
  std::string name_;
  bool has_name_row_;
  bool has_photo_;
  std::unordered_set<std::string> details_;
  std::unordered_set<std::string> names_;
};

}  // namespace

MergePlan plan_merge(const StoredContact& kept, const std::vector<StoredContact>& others) {
  MergeBuilder builder(kept);
  for (const auto& other : others) builder.take(other);
  return std::move(builder).finish();
}

std::vector<BatchOp> merge_batch(const MergePlan& plan) {
  const auto target = std::to_string(plan.kept);
  std::vector<BatchOp> ops;
  if (plan.display_name)
    ops.push_back({"update_raw", target, {{"display_name", *plan.display_name}}});
  for (const auto& row : plan.added) {
    BatchOp op{"add_data", target, row.fields};
    // Overwrites a field that happens to be called "mimetype", so the row's own kind wins.
    op.args.insert_or_assign("mimetype", row.mimetype);
    ops.push_back(std::move(op));
  }
  // Deletions come last, after the kept contact has received its new rows.
  for (const auto id : plan.deleted) ops.push_back({"delete_raw", std::to_string(id), {}});
  return ops;
}

StoredContact merged_contact(const StoredContact& kept, const MergePlan& plan) {
  StoredContact merged = kept;
  if (plan.display_name) merged.raw.display_name = plan.display_name;
  // New rows are numbered after the highest existing id: rows 7 and 12 are followed by 13, and a
  // contact without rows starts at 1.
  std::int64_t next_id = 0;
  for (const auto& row : kept.rows) next_id = std::max(next_id, row.id);
  for (const auto& added : plan.added) {
    merged.rows.push_back(vcard::stored_row(added, kept.raw.id, ++next_id));
  }
  return merged;
}

}  // namespace kinroll::ctl
