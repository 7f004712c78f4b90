#include "carddav/snapshot.hpp"

#include <algorithm>

#include "carddav/carddav_error.hpp"
#include "carddav/identifiers.hpp"
#include "carddav/served_rows.hpp"
#include "db/column_io.hpp"
#include "db/raw_contacts.hpp"
#include "vcard/vcard_serialize.hpp"

namespace kinroll::carddav {

namespace {

using db::Connection;

// The columns ServedRows::add_from reads, in its order.
#define KINROLL_SERVED_ROWS                                                                   \
  "SELECT d._id, d.raw_contact_id, d.mimetype, d.data1, d.data2, d.data3, d.data4, d.data5, " \
  "d.data6, d.data7, d.data8, d.data9, d.data10, d.data15, d.is_primary, d.is_super_primary " \
  "FROM data d "
constexpr const char* kRowsOfOneSql =
    KINROLL_SERVED_ROWS "WHERE d.raw_contact_id = ?1 ORDER BY d._id";
// Rows of deleted raw contacts come too; the merge with the live list skips them. Joining
// raw_contacts here would cost a lookup per row.
constexpr const char* kRowsOfAllSql = KINROLL_SERVED_ROWS "ORDER BY d.raw_contact_id, d._id";
#undef KINROLL_SERVED_ROWS

// Adds the rows of one raw contact, in id order.
void add_served_rows(Connection& conn, std::int64_t id, ServedRows& rows) {
  auto data = conn.prepare_raw(kRowsOfOneSql);
  data.bind(1, id);
  while (data.step()) rows.add_from(data.get());
}

// One contact to read, and the slot of the request it answers.
struct Target {
  std::int64_t id = 0;
  std::string uid;
  std::size_t slot = 0;
};

// A live raw contact as the vCard needs it, with its uid when it has one.
struct LiveRaw {
  db::RawContact raw;
  std::optional<std::string> uid;
};

std::vector<LiveRaw> list_live_raw_contacts(Connection& conn) {
  auto scan = conn.prepare(
      "SELECT _id, carddav_uid, updated_at, display_name FROM raw_contacts WHERE deleted = 0 "
      "ORDER BY _id");
  std::vector<LiveRaw> rows;
  while (scan->executeStep()) {
    auto& row = rows.emplace_back();
    row.raw.id = scan->getColumn(0).getInt64();
    row.uid = db::optional_text(*scan, 1);
    row.raw.updated_at = scan->getColumn(2).getInt64();
    row.raw.display_name = db::optional_text(*scan, 3);
  }
  return rows;
}

// Reads every target (sorted by id, each id once) in one pass over the data rows, adding the rows
// of each live one to `rows` and then calling `found(index of the target, raw)`. A target missing
// from `live` (deleted) is skipped.
template <class Found>
void read_by_scan(Connection& conn, std::span<const Target> targets, std::span<const LiveRaw> live,
                  ServedRows& rows, Found&& found) {
  auto data = conn.prepare_raw(kRowsOfAllSql);
  auto* const statement = data.get();
  bool pending = data.step();
  auto raw = live.begin();
  for (std::size_t index = 0; index < targets.size(); ++index) {
    const auto& target = targets[index];
    raw = std::lower_bound(raw, live.end(), target.id,
                           [](const LiveRaw& r, std::int64_t id) { return r.raw.id < id; });
    if (raw == live.end() || raw->raw.id != target.id) continue;
    while (pending && sqlite3_column_int64(statement, 1) < target.id) pending = data.step();
    while (pending && sqlite3_column_int64(statement, 1) == target.id) {
      rows.add_from(statement);
      pending = data.step();
    }
    found(index, raw->raw);
  }
}

// Reads each target on its own; cheaper than a scan when they are few.
template <class Found>
void read_one_by_one(Connection& conn, std::span<const Target> targets, ServedRows& rows,
                     Found&& found) {
  for (std::size_t index = 0; index < targets.size(); ++index) {
    const auto& target = targets[index];
    db::RawContact raw;
    try {
      raw = db::raw_contacts::get(conn, target.id);
    } catch (const db::StoreError& e) {
      if (e.kind() == db::StoreError::Kind::NotFound) continue;
      throw;
    }
    add_served_rows(conn, target.id, rows);
    found(index, raw);
  }
}

// Whether `count` contacts are better read by one scan of the whole book than one by one.
bool worth_a_scan(Connection& conn, std::size_t count) {
  if (count <= 32) return false;
  auto query = conn.prepare("SELECT coalesce(max(_id), 0) FROM raw_contacts");
  query->executeStep();
  return count * 16 >=
         static_cast<std::size_t>(std::max<std::int64_t>(query->getColumn(0).getInt64(), 0));
}

// Runs `work` in one transaction: the caller's when one is open, else its own.
template <class Work>
decltype(auto) in_one_transaction(Connection& conn, Work&& work) {
  if (sqlite3_get_autocommit(conn.db().getHandle()) == 0) return std::forward<Work>(work)();
  return db::ContactStore::in_transaction(conn, std::forward<Work>(work));
}

// Reads the rows of `targets` (any order, an id possibly more than once) for `slots` slots into
// `sink`; when `live` is given it is the current list of live raw contacts and the book is
// scanned. A contact named more than once is read once, and its slots all point to it.
SlotContacts read_rows(Connection& conn, std::vector<Target> targets,
                       const std::vector<LiveRaw>* live, std::size_t slots, ContactSink& sink) {
  std::stable_sort(targets.begin(), targets.end(),
                   [](const Target& a, const Target& b) { return a.id < b.id; });
  SlotContacts contact_of_slot(slots);
  // The first target of each id, and where its run of equal ids begins in `targets`.
  std::vector<Target> unique;
  std::vector<std::size_t> run_begin;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (unique.empty() || unique.back().id != targets[i].id) {
      unique.push_back(targets[i]);
      run_begin.push_back(i);
    }
  }
  run_begin.push_back(targets.size());
  std::size_t read = 0;
  auto found = [&](std::size_t u, const db::RawContact& raw) {
    for (auto i = run_begin[u]; i < run_begin[u + 1]; ++i) contact_of_slot[targets[i].slot] = read;
    ++read;
    sink.contact_read(unique[u].uid, raw);
  };
  auto& rows = sink.rows();
  in_one_transaction(conn, [&] {
    if (live) {
      read_by_scan(conn, unique, *live, rows, found);
    } else if (worth_a_scan(conn, unique.size())) {
      read_by_scan(conn, unique, list_live_raw_contacts(conn), rows, found);
    } else {
      read_one_by_one(conn, unique, rows, found);
    }
  });
  return contact_of_slot;
}

// Keeps every contact read, whole.
class CollectRows final : public ContactSink {
 public:
  ServedRows& rows() override { return rows_; }
  void contact_read(const std::string& uid, const db::RawContact& raw) override {
    contacts.push_back({uid, raw, rows_.take()});
    rows_.clear();
  }

  std::vector<ContactRows> contacts;

 private:
  ServedRows rows_;
};

template <class Step>
decltype(auto) locked(db::ContactStore& store, Step&& step) {
  return map_store_errors([&]() -> decltype(auto) { return store.locked(step); });
}

// `step` on the store's reader, in one read transaction: the store lock stays free.
template <class Step>
decltype(auto) reading(db::ContactStore& store, Step&& step) {
  return map_store_errors([&]() -> decltype(auto) {
    return store.reading([&](Connection& conn) -> decltype(auto) {
      return in_one_transaction(conn, [&]() -> decltype(auto) { return step(conn); });
    });
  });
}

// Each live contact with its uid, and the slot it answers; nothing when one has no uid yet.
std::optional<std::vector<Target>> book_targets(std::span<const LiveRaw> live) {
  std::vector<Target> targets;
  targets.reserve(live.size());
  for (std::size_t i = 0; i < live.size(); ++i) {
    if (!live[i].uid) return std::nullopt;
    targets.push_back({live[i].raw.id, *live[i].uid, i});
  }
  return targets;
}

}  // namespace

std::int64_t read_book(db::ContactStore& store, ContactSink& sink) {
  // Once every contact has its uid (all but the first listing after new contacts), the book is
  // read on the reader, and store operations go on meanwhile.
  auto read = reading(store, [&sink](Connection& conn) -> std::optional<std::int64_t> {
    const auto counter = db::sync_state::current_counter(conn);
    auto live = list_live_raw_contacts(conn);
    auto targets = book_targets(live);
    if (!targets) return std::nullopt;
    read_rows(conn, std::move(*targets), &live, live.size(), sink);
    return counter;
  });
  if (read) return *read;
  return locked(store, [&sink](Connection& conn) {
    sink.under_store_lock();
    const auto counter = db::sync_state::current_counter(conn);
    auto live = list_live_raw_contacts(conn);
    std::vector<std::int64_t> missing;
    for (const auto& row : live) {
      if (!row.uid) missing.push_back(row.raw.id);
    }
    auto fresh = db::raw_contacts::assign_carddav_uids(conn, missing);
    std::vector<Target> targets;
    targets.reserve(live.size());
    for (std::size_t i = 0, next_fresh = 0; i < live.size(); ++i) {
      auto uid = live[i].uid ? *live[i].uid : std::move(fresh[next_fresh++]);
      targets.push_back({live[i].raw.id, std::move(uid), i});
    }
    read_rows(conn, std::move(targets), &live, live.size(), sink);
    return counter;
  });
}

SlotContacts read_named(db::ContactStore& store, std::span<const std::string> uids,
                        ContactSink& sink) {
  return reading(store, [&](Connection& conn) {
    std::vector<Target> targets;
    if (worth_a_scan(conn, uids.size())) {
      // Many uids: match them against the live list instead of looking each one up.
      std::vector<std::pair<std::string_view, std::size_t>> by_uid;  // (uid, slot) by uid
      by_uid.reserve(uids.size());
      for (std::size_t slot = 0; slot < uids.size(); ++slot) by_uid.emplace_back(uids[slot], slot);
      std::sort(by_uid.begin(), by_uid.end());
      const auto live = list_live_raw_contacts(conn);
      for (const auto& row : live) {
        if (!row.uid) continue;
        auto at = std::lower_bound(by_uid.begin(), by_uid.end(),
                                   std::make_pair(std::string_view(*row.uid), std::size_t{0}));
        for (; at != by_uid.end() && at->first == *row.uid; ++at) {
          targets.push_back({row.raw.id, *row.uid, at->second});
        }
      }
      return read_rows(conn, std::move(targets), &live, uids.size(), sink);
    }
    in_one_transaction(conn, [&] {
      for (std::size_t slot = 0; slot < uids.size(); ++slot) {
        auto find = conn.prepare("SELECT _id FROM raw_contacts WHERE carddav_uid = ?1");
        find->bind(1, uids[slot]);
        if (find->executeStep()) {
          targets.push_back({find->getColumn(0).getInt64(), uids[slot], slot});
        }
      }
    });
    return read_rows(conn, std::move(targets), nullptr, uids.size(), sink);
  });
}

LoadedRows load_named_rows(db::ContactStore& store, std::span<const std::string> uids) {
  CollectRows collect;
  auto slots = read_named(store, uids, collect);
  return {std::move(collect.contacts), std::move(slots)};
}

ChangesRead read_changes(db::ContactStore& store, std::int64_t since, ContactSink& sink) {
  const auto rows_of = [&sink](Connection& conn, std::int64_t counter,
                               std::vector<db::ChangedEntry> changes) {
    std::vector<Target> targets;
    for (std::size_t slot = 0; slot < changes.size(); ++slot) {
      if (!changes[slot].deleted) {
        targets.push_back({changes[slot].raw_contact_id, changes[slot].carddav_uid, slot});
      }
    }
    auto slots = read_rows(conn, std::move(targets), nullptr, changes.size(), sink);
    return ChangesRead{counter, std::move(changes), std::move(slots)};
  };
  // On the reader when every changed contact has its uid, as for the whole book.
  auto read = reading(store, [&](Connection& conn) -> std::optional<ChangesRead> {
    auto listed = db::sync_state::changes_since_read_only(conn, since);
    if (!listed) return std::nullopt;
    return rows_of(conn, listed->first, std::move(listed->second));
  });
  if (read) return std::move(*read);
  return locked(store, [&](Connection& conn) {
    sink.under_store_lock();
    auto [counter, changes] = db::sync_state::changes_since(conn, since);
    return rows_of(conn, counter, std::move(changes));
  });
}

std::string write_vcard(const ContactRows& contact, std::vector<vcard::RowView>& views) {
  contact.rows.views(views);
  return vcard::serialize_vcard(contact.uid, contact.raw, views);
}

ContactResource make_resource(const ContactRows& contact) {
  ContactResource resource;
  std::vector<vcard::RowView> views;
  resource.vcard = write_vcard(contact, views);
  resource.etag = make_etag(resource.vcard);
  resource.last_modified = http_date(contact.raw.updated_at);
  resource.uid = contact.uid;
  resource.raw_contact_id = contact.raw.id;
  resource.updated_at = contact.raw.updated_at;
  return resource;
}

namespace {

// The resource of each slot, written after the lock is released.
std::vector<std::optional<ContactResource>> resources_of(const LoadedRows& loaded) {
  std::vector<std::optional<ContactResource>> out;
  out.reserve(loaded.contact_of_slot.size());
  for (const auto& index : loaded.contact_of_slot) {
    if (index) {
      out.emplace_back(make_resource(loaded.contacts[*index]));
    } else {
      out.emplace_back();
    }
  }
  return out;
}

}  // namespace

AddressBookSnapshot load_snapshot(db::ContactStore& store) {
  CollectRows collect;
  AddressBookSnapshot snapshot;
  snapshot.counter = read_book(store, collect);
  snapshot.resources.reserve(collect.contacts.size());
  for (const auto& contact : collect.contacts) {
    snapshot.resources.push_back(make_resource(contact));
  }
  return snapshot;
}

ContactResource load_resource(db::ContactStore& store, const std::string& uid) {
  const std::string uids[] = {uid};
  auto found = load_resources(store, uids);
  if (!found[0]) throw CardDavError::not_found();
  return std::move(*found[0]);
}

std::vector<std::optional<ContactResource>> load_resources(db::ContactStore& store,
                                                           std::span<const std::string> uids) {
  return resources_of(load_named_rows(store, uids));
}

VcardText load_vcard(db::ContactStore& store, const std::string& uid) {
  const auto contact = locked(store, [&](Connection& conn) {
    return db::ContactStore::in_transaction(conn, [&] {
      const auto id = db::raw_contacts::find_by_carddav_uid(conn, uid);
      ServedRows rows;
      add_served_rows(conn, id, rows);
      return ContactRows{uid, db::raw_contacts::get(conn, id), rows.take()};
    });
  });
  std::vector<vcard::RowView> views;
  return VcardText{write_vcard(contact, views), contact.raw.updated_at};
}

std::int64_t current_counter(db::ContactStore& store) {
  return map_store_errors([&] { return store.current_counter(); });
}

ChangeListing load_changes_since(db::ContactStore& store, std::int64_t since) {
  CollectRows collect;
  auto rows = read_changes(store, since, collect);
  auto resources = resources_of(LoadedRows{std::move(collect.contacts), rows.contact_of_slot});
  ChangeListing listing{rows.counter, {}};
  listing.entries.reserve(rows.changes.size());
  for (std::size_t slot = 0; slot < rows.changes.size(); ++slot) {
    listing.entries.emplace_back(std::move(rows.changes[slot]), std::move(resources[slot]));
  }
  return listing;
}

}  // namespace kinroll::carddav
