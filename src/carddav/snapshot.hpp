#pragma once
// What the CardDAV server serves, loaded from the store: the whole address book, single
// contacts by uid, the counter and the changes since a counter. Each operation reads one
// consistent state; only the ETags of contacts (served_tags.hpp) outlive a request, and a sink
// that knows a contact by them is spared its rows. Reads of many contacts are planned and
// read on the store's readers, holding the store lock only to begin their read transactions (or
// to give new contacts their uids); a single contact and the counter are read under the lock.
// Store errors come out as CardDavError (NotFound or Db).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "carddav/planned_targets.hpp"
#include "carddav/served_rows.hpp"
#include "carddav/served_tags.hpp"
#include "db/contact_store.hpp"
#include "db/raw_contacts.hpp"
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

// One live contact as read from the store, before its vCard is written; or, with `tag`, a
// contact whose vCard is known to be the one tagged, whose rows were not read.
struct ContactRows {
  std::string uid;
  db::RawContact raw;
  ContactDataRows rows;  // by id
  std::optional<VcardTag> tag{};
};

// A raw contact as a listing shows it, before its rows are read.
struct ListedContact {
  std::int64_t id = 0;
  std::int64_t version = 0;
  std::int64_t updated_at = 0;
};

// Where contacts go as they are read. Before a contact's rows are read, known() is asked; when
// it answers true, the sink has what it needs of the contact and its rows are not read.
// Otherwise its rows are added to rows(), then contact_read() names it by its place among the
// targets of the read. `uid` and `raw` are valid during each call.
class ContactSink {
 public:
  virtual ~ContactSink() = default;
  virtual ServedRows& rows() = 0;
  virtual bool known(std::size_t /*target*/, std::string_view /*uid*/,
                     const ListedContact& /*listed*/) {
    return false;
  }
  virtual void contact_read(std::size_t target, std::string_view uid,
                            const db::RawContact& raw) = 0;
};

// What an answer reads, planned in one consistent state and read later, in parts side by side,
// in that same state (the session's read transactions).
struct ReadPlan {
  // A deleted contact of a change listing, at its slot.
  struct Deleted {
    std::size_t slot = 0;
    std::int64_t raw_contact_id = 0;
    std::string uid;
  };
  db::ReadSession session;
  std::int64_t counter = 0;
  // Of a change listing, by slot: the slots without a target. (A live contact's uid is its
  // target's.)
  std::vector<Deleted> deleted;
  // The contacts to read, by ascending raw contact id, each once; part k of the read is
  // targets [part_ends[k - 1], part_ends[k]), read on reader k.
  PlannedTargets targets;
  std::vector<std::size_t> part_ends;
  // Whether every target was listed with what its vCard needs of its raw contact, so that the
  // parts read only its data rows (in one pass over their range when they are many) rather than
  // look each contact up.
  bool listed = false;
  // For each slot of the request (a uid asked for, a change listed), its target or nothing.
  std::vector<std::optional<std::size_t>> target_of_slot;
};

// Every live contact, each one a slot, in order.
ReadPlan plan_book(db::ContactStore& store);
// The contacts the uids name; a contact named several times is one target.
ReadPlan plan_named(db::ContactStore& store, std::span<const std::string> uids);
// The counter and the raw contacts changed after `since` (by ascending raw contact id); a slot is
// a change, and its target is the contact unless it is deleted (then it is in `deleted`).
ReadPlan plan_changes(db::ContactStore& store, std::int64_t since);
// The uid of the deleted contact at `slot` of a change listing.
std::string_view deleted_uid(const ReadPlan& plan, std::size_t slot);

// Reads part `k` of `plan` into `sink`, on the part's own reader; parts may be read at once on
// different threads. A target found deleted is skipped.
void read_part(ReadPlan& plan, std::size_t k, ContactSink& sink);

// Every target of `plan` read whole, one part after another: its rows, or nothing when it was
// found deleted. With `tags`, a target they hold a tag of under its listing comes with that tag
// and without its rows.
std::vector<std::optional<ContactRows>> read_targets(ReadPlan& plan,
                                                     ServedTags::View* tags = nullptr);

// Read contacts, each once, by ascending raw contact id, and for each slot the index of its
// contact, or nothing.
struct LoadedRows {
  std::vector<ContactRows> contacts;
  std::vector<std::optional<std::size_t>> contact_of_slot;
};

// The contacts the uids name, read whole.
LoadedRows load_named_rows(db::ContactStore& store, std::span<const std::string> uids);

// The vCard of read rows; `views` is room the writer may reuse from one contact to the next.
std::string write_vcard(const ContactRows& contact, std::vector<vcard::RowView>& views);

// The resource of read rows: the vCard written and its ETag computed.
ContactResource make_resource(const ContactRows& contact);

AddressBookSnapshot load_snapshot(db::ContactStore& store);

// NotFound when no raw contact has this uid or it is deleted.
ContactResource load_resource(db::ContactStore& store, const std::string& uid);

// load_resource for each uid, in order, under one lock; nothing for a uid that is not found.
std::vector<std::optional<ContactResource>> load_resources(db::ContactStore& store,
                                                           std::span<const std::string> uids);

VcardText load_vcard(db::ContactStore& store, const std::string& uid);

// One live raw contact's rows, read on a connection the caller holds (under the store lock, in
// a transaction); NotFound when it is deleted.
ContactRows read_contact(db::Connection& conn, std::int64_t raw_contact_id, const std::string& uid);

std::int64_t current_counter(db::ContactStore& store);

// The counter and the raw contacts changed after `since`, by ascending raw contact id, with the
// resource of every live one loaded under the same lock (nothing for a deleted one).
struct ChangeListing {
  std::int64_t counter = 0;
  std::vector<std::pair<db::ChangedEntry, std::optional<ContactResource>>> entries;
};
ChangeListing load_changes_since(db::ContactStore& store, std::int64_t since);

}  // namespace kinroll::carddav
