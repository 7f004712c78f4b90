#pragma once
// What the CardDAV server serves, loaded from the store: the whole address book, single
// contacts by uid, the counter and the changes since a counter. Each operation holds the
// store lock for its whole duration, so what it returns is one consistent state; nothing is
// cached between requests. Store errors come out as CardDavError (NotFound or Db).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "db/contact_store.hpp"
#include "db/sync_state.hpp"

namespace kinroll::carddav {

struct ContactResource {
  std::string uid;
  std::string vcard;
  std::string etag;
  std::string last_modified;
  std::int64_t raw_contact_id = 0;
  std::int64_t updated_at = 0;
  bool operator==(const ContactResource&) const = default;
};

struct AddressBookSnapshot {
  std::int64_t counter = 0;
  std::vector<ContactResource> resources;  // by ascending raw contact id, live ones only
};

struct VcardText {
  std::string vcard;
  std::int64_t updated_at = 0;
};

AddressBookSnapshot load_snapshot(db::ContactStore& store);

// NotFound when no raw contact has this uid or it is deleted.
ContactResource load_resource(db::ContactStore& store, const std::string& uid);

// load_resource for each uid, in order, under one lock; nothing for a uid that is not found.
std::vector<std::optional<ContactResource>> load_resources(db::ContactStore& store,
                                                           std::span<const std::string> uids);

VcardText load_vcard(db::ContactStore& store, const std::string& uid);

std::int64_t current_counter(db::ContactStore& store);

// The counter and the raw contacts changed after `since`, by ascending raw contact id, with the
// resource of every live one loaded under the same lock (nothing for a deleted one).
struct ChangeListing {
  std::int64_t counter = 0;
  std::vector<std::pair<db::ChangedEntry, std::optional<ContactResource>>> entries;
};
ChangeListing load_changes_since(db::ContactStore& store, std::int64_t since);

}  // namespace kinroll::carddav
