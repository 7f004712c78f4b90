#pragma once
// What the CardDAV server serves, loaded from the store: the whole address book, single
// contacts by uid, the counter and the changes since a counter. Each operation reads its rows
// under one hold of the store lock, so what it returns is one consistent state; nothing is
// cached between requests. The *_rows operations only read: vCards, ETags and answers are
// written from their result after the lock is released, so store writers never wait for them.
// Store errors come out as CardDavError (NotFound or Db).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "carddav/served_rows.hpp"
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

// One live contact as read from the store, before its vCard is written.
struct ContactRows {
  std::string uid;
  db::RawContact raw;
  ContactDataRows rows;  // by id
};

// Where contacts go as they are read: by ascending raw contact id, each once.
class ContactSink {
 public:
  virtual ~ContactSink() = default;
  // Where the rows of the next contact are added.
  virtual ServedRows& rows() = 0;
  // The contact whose rows were added to rows() since the last call.
  virtual void contact_read(const std::string& uid, const db::RawContact& raw) = 0;
  // Called before reading under the store lock: the sink must not wait for anything then.
  virtual void under_store_lock() {}
};

// For each slot of a request (a uid asked for, a change listed), the index of its contact in
// the order read, or nothing.
using SlotContacts = std::vector<std::optional<std::size_t>>;

// Every live contact into `sink` (each one a slot, in order); the counter.
std::int64_t read_book(db::ContactStore& store, ContactSink& sink);

// The contacts the uids name into `sink`; a contact named several times is read once.
SlotContacts read_named(db::ContactStore& store, std::span<const std::string> uids,
                        ContactSink& sink);

// The counter, the raw contacts changed after `since` (by ascending raw contact id) and, read
// into `sink`, every live one; a slot is an entry of `changes`.
struct ChangesRead {
  std::int64_t counter = 0;
  std::vector<db::ChangedEntry> changes;
  SlotContacts contact_of_slot;
};
ChangesRead read_changes(db::ContactStore& store, std::int64_t since, ContactSink& sink);

// Read contacts, each once, by ascending raw contact id, and for each slot the index of its
// contact, or nothing.
struct LoadedRows {
  std::vector<ContactRows> contacts;
  SlotContacts contact_of_slot;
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

std::int64_t current_counter(db::ContactStore& store);

// The counter and the raw contacts changed after `since`, by ascending raw contact id, with the
// resource of every live one loaded under the same lock (nothing for a deleted one).
struct ChangeListing {
  std::int64_t counter = 0;
  std::vector<std::pair<db::ChangedEntry, std::optional<ContactResource>>> entries;
};
ChangeListing load_changes_since(db::ContactStore& store, std::int64_t since);

}  // namespace kinroll::carddav
