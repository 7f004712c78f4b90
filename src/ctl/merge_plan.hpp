#pragma once
// What merging contacts into one does: the kept contact keeps all it holds and gains every
// detail of the others it does not hold yet; the others are deleted. Pure: the plan, the batch
// that carries it out and the contact it makes are computed from the loaded contacts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ctl/book_view.hpp"
#include "ctl/contacts_client.hpp"
#include "vcard/card_reader.hpp"

namespace kinroll::ctl {

// Android's nickname type for another name a person is known by.
inline constexpr std::int32_t kNicknameOtherName = 2;

struct MergePlan {
  std::int64_t kept = 0;
  // The kept contact's new display name, when it had none.
  std::optional<std::string> display_name;
  std::vector<vcard::ImportedRow> added;  // in the order of the others, then of their rows
  std::vector<std::int64_t> deleted;      // in the order given
};

// One detail is one mimetype and one value: the same e-mail address (domain case ignored), the
// same normalised number, the same fields of another kind whatever their type label (an event's
// type is part of its value: a birthday is not an anniversary). The kept contact's name stays;
// another's name that differs becomes a nickname of type "other name", so it is still found
// and shown; a kept contact without a name takes the first other's. One photo: the kept
// contact's, else the first other's. A card's own UID stays with the contact it belongs to.
MergePlan plan_merge(const StoredContact& kept, const std::vector<StoredContact>& others);

// The one batch that carries out the plan: the kept contact's new name, its new rows, the
// deletion of the others.
std::vector<BatchOp> merge_batch(const MergePlan& plan);

// The kept contact as the plan leaves it.
StoredContact merged_contact(const StoredContact& kept, const MergePlan& plan);

}  // namespace kinroll::ctl
