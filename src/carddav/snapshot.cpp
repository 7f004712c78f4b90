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
// Rows of deleted raw contacts and of contacts not asked for come too; the merge with the
// targets skips them. Joining raw_contacts here would cost a lookup per row.
constexpr const char* kRowsInRangeSql =
    KINROLL_SERVED_ROWS "WHERE d.raw_contact_id BETWEEN ?1 AND ?2 ORDER BY d.raw_contact_id, d._id";
#undef KINROLL_SERVED_ROWS

// Adds the rows of one raw contact, in id order.
void add_served_rows(Connection& conn, std::int64_t id, ServedRows& rows) {
  auto data = conn.prepare_raw(kRowsOfOneSql);
  data.bind(1, id);
  while (data.step()) rows.add_from(data.get());
}

using Target = ReadPlan::Target;

// A live raw contact as the vCard needs it, with its uid when it has one.
struct LiveRaw {
  db::RawContact raw;
  std::optional<std::string> uid;
};

std::vector<LiveRaw> list_live_raw_contacts(Connection& conn) {
  // Room for every raw contact, deleted ones too: counting them all is cheap, and growing the
  // list as it is read cost more than reading it.
  auto count = conn.prepare("SELECT count(*) FROM raw_contacts");
  count->executeStep();
  std::vector<LiveRaw> rows;
  rows.reserve(static_cast<std::size_t>(count->getColumn(0).getInt64()));
  auto scan = conn.prepare(
      "SELECT _id, carddav_uid, updated_at, display_name FROM raw_contacts WHERE deleted = 0 "
      "ORDER BY _id");
  while (scan->executeStep()) {
    auto& row = rows.emplace_back();
    row.raw.id = scan->getColumn(0).getInt64();
    row.uid = db::optional_text(*scan, 1);
    row.raw.updated_at = scan->getColumn(2).getInt64();
    row.raw.display_name = db::optional_text(*scan, 3);
  }
  return rows;
}

// Reads `targets` (each with its raw contact) in one pass over the data rows of their range of
// raw contact ids.
void read_by_scan(Connection& conn, std::span<const Target> targets, std::size_t first,
                  ContactSink& sink) {
  auto data = conn.prepare_raw(kRowsInRangeSql);
  data.bind(1, targets.front().id);
  data.bind(2, targets.back().id);
  auto* const statement = data.get();
  auto& rows = sink.rows();
  bool pending = data.step();
  for (std::size_t index = 0; index < targets.size(); ++index) {
    const auto& target = targets[index];
    while (pending && sqlite3_column_int64(statement, 1) < target.id) pending = data.step();
    while (pending && sqlite3_column_int64(statement, 1) == target.id) {
      rows.add_from(statement);
      pending = data.step();
    }
    sink.contact_read(first + index, target.uid, *target.raw);
  }
}

// Reads each target on its own; cheaper than a scan when they are few.
void read_one_by_one(Connection& conn, std::span<const Target> targets, std::size_t first,
                     ContactSink& sink) {
  for (std::size_t index = 0; index < targets.size(); ++index) {
    const auto& target = targets[index];
    db::RawContact raw;
    try {
      raw = db::raw_contacts::get(conn, target.id);
    } catch (const db::StoreError& e) {
      if (e.kind() == db::StoreError::Kind::NotFound) continue;
      throw;
    }
    add_served_rows(conn, target.id, sink.rows());
    sink.contact_read(first + index, target.uid, raw);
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

template <class Step>
decltype(auto) locked(db::ContactStore& store, Step&& step) {
  return map_store_errors([&]() -> decltype(auto) { return store.locked(step); });
}

// A plan whose read transactions begin after `prepare` ran under the store lock.
template <class Prepare>
ReadPlan begin_plan(db::ContactStore& store, Prepare&& prepare) {
  return map_store_errors([&] {
    ReadPlan plan;
    plan.session = store.begin_reads(std::forward<Prepare>(prepare));
    return plan;
  });
}
ReadPlan begin_plan(db::ContactStore& store) {
  return begin_plan(store, [](Connection&) {});
}

// `step(first reader)` inside the plan's read transactions.
template <class Step>
decltype(auto) planning(ReadPlan& plan, Step&& step) {
  return map_store_errors([&]() -> decltype(auto) {
    return db::translate_sqlite([&]() -> decltype(auto) { return step(plan.session.reader(0)); });
  });
}

// Sets the targets: `targets` (any order, an id possibly more than once, each `slot` the one it
// answers) sorted and made unique, and cut into as many parts as the session has readers, with
// about as many targets in each.
struct SlotTarget {
  Target target;
  std::size_t slot = 0;
};
void set_targets(ReadPlan& plan, std::vector<SlotTarget> targets, std::size_t slots) {
  const auto by_id = [](const SlotTarget& a, const SlotTarget& b) {
    return a.target.id < b.target.id;
  };
  // A whole book is listed in order already.
  if (!std::is_sorted(targets.begin(), targets.end(), by_id)) {
    std::stable_sort(targets.begin(), targets.end(), by_id);
  }
  plan.target_of_slot.assign(slots, std::nullopt);
  plan.targets.clear();
  plan.targets.reserve(targets.size());
  for (auto& [target, slot] : targets) {
    if (plan.targets.empty() || plan.targets.back().id != target.id) {
      plan.targets.push_back(std::move(target));
    }
    plan.target_of_slot[slot] = plan.targets.size() - 1;
  }
  const auto parts = std::max<std::size_t>(plan.session.size(), 1);
  plan.part_ends.clear();
  for (std::size_t k = 1; k <= parts; ++k)
    plan.part_ends.push_back(plan.targets.size() * k / parts);
}

// Gives every target its raw contact from the list of live ones, and drops the deleted ones,
// when so many are read that scanning beats looking each one up.
void scan_if_worth_it(Connection& conn, std::vector<SlotTarget>& targets) {
  if (!worth_a_scan(conn, targets.size())) return;
  const auto live = list_live_raw_contacts(conn);
  const auto by_id = [](const SlotTarget& a, const SlotTarget& b) {
    return a.target.id < b.target.id;
  };
  // A change listing is in id order already.
  if (!std::is_sorted(targets.begin(), targets.end(), by_id)) {
    std::stable_sort(targets.begin(), targets.end(), by_id);
  }
  auto raw = live.begin();
  std::size_t kept = 0;
  for (auto& target : targets) {
    raw = std::lower_bound(raw, live.end(), target.target.id,
                           [](const LiveRaw& r, std::int64_t id) { return r.raw.id < id; });
    if (raw == live.end() || raw->raw.id != target.target.id) continue;
    target.target.raw = raw->raw;
    if (&targets[kept] != &target) targets[kept] = std::move(target);
    ++kept;
  }
  targets.erase(targets.begin() + static_cast<std::ptrdiff_t>(kept), targets.end());
}

// Every live contact as a target of its own slot; nothing when one has no uid yet.
std::optional<std::vector<SlotTarget>> book_targets(std::vector<LiveRaw> live) {
  std::vector<SlotTarget> targets;
  targets.reserve(live.size());
  for (std::size_t i = 0; i < live.size(); ++i) {
    if (!live[i].uid) return std::nullopt;
    targets.push_back({{live[i].raw.id, std::move(*live[i].uid), std::move(live[i].raw)}, i});
  }
  return targets;
}

// Keeps every contact read, whole, at its target.
class CollectRows final : public ContactSink {
 public:
  explicit CollectRows(std::size_t targets) : read(targets) {}
  ServedRows& rows() override { return rows_; }
  void contact_read(std::size_t target, const std::string& uid,
                    const db::RawContact& raw) override {
    read[target] = ContactRows{uid, raw, rows_.take()};
    rows_.clear();
  }

  std::vector<std::optional<ContactRows>> read;

 private:
  ServedRows rows_;
};

// Every part of `plan`, kept whole: the contacts found, and the slots pointing to them.
LoadedRows read_whole(ReadPlan& plan) {
  auto read = read_targets(plan);
  LoadedRows loaded;
  std::vector<std::optional<std::size_t>> contact_of_target(read.size());
  for (std::size_t t = 0; t < read.size(); ++t) {
    if (!read[t]) continue;
    contact_of_target[t] = loaded.contacts.size();
    loaded.contacts.push_back(std::move(*read[t]));
  }
  loaded.contact_of_slot.reserve(plan.target_of_slot.size());
  for (const auto& target : plan.target_of_slot) {
    loaded.contact_of_slot.push_back(target ? contact_of_target[*target] : std::nullopt);
  }
  return loaded;
}

}  // namespace

ReadPlan plan_book(db::ContactStore& store) {
  // Once every contact has its uid (all but the first listing after new contacts), the book is
  // planned on a reader; else the missing uids are given first, under the store lock.
  auto plan = begin_plan(store);
  const auto list = [&plan](Connection& conn) {
    plan.counter = db::sync_state::current_counter(conn);
    return book_targets(list_live_raw_contacts(conn));
  };
  auto targets = planning(plan, list);
  if (!targets) {
    plan = {};  // its readers are taken again
    plan = begin_plan(store, [](Connection& conn) {
      std::vector<std::int64_t> missing;
      for (const auto& row : list_live_raw_contacts(conn)) {
        if (!row.uid) missing.push_back(row.raw.id);
      }
      db::raw_contacts::assign_carddav_uids(conn, missing);
    });
    targets = planning(plan, list);
    if (!targets) throw CardDavError::db(db::StoreError::sqlite("a contact without a uid"));
  }
  const auto slots = targets->size();
  set_targets(plan, std::move(*targets), slots);
  plan.scan = true;
  return plan;
}

ReadPlan plan_named(db::ContactStore& store, std::span<const std::string> uids) {
  auto plan = begin_plan(store);
  auto targets = planning(plan, [&](Connection& conn) {
    std::vector<SlotTarget> found;
    found.reserve(uids.size());
    if (worth_a_scan(conn, uids.size())) {
      // Many uids: match them against the live list instead of looking each one up.
      std::vector<std::pair<std::string_view, std::size_t>> by_uid;  // (uid, slot) by uid
      by_uid.reserve(uids.size());
      for (std::size_t slot = 0; slot < uids.size(); ++slot) by_uid.emplace_back(uids[slot], slot);
      std::sort(by_uid.begin(), by_uid.end());
      for (auto& row : list_live_raw_contacts(conn)) {
        if (!row.uid) continue;
        auto at = std::lower_bound(by_uid.begin(), by_uid.end(),
                                   std::make_pair(std::string_view(*row.uid), std::size_t{0}));
        for (; at != by_uid.end() && at->first == *row.uid; ++at) {
          found.push_back({{row.raw.id, *row.uid, row.raw}, at->second});
        }
      }
      plan.scan = true;
      return found;
    }
    auto find = conn.prepare("SELECT _id FROM raw_contacts WHERE carddav_uid = ?1");
    for (std::size_t slot = 0; slot < uids.size(); ++slot) {
      find->reset();
      find->bind(1, uids[slot]);
      if (find->executeStep()) {
        found.push_back({{find->getColumn(0).getInt64(), uids[slot], std::nullopt}, slot});
      }
    }
    return found;
  });
  set_targets(plan, std::move(targets), uids.size());
  return plan;
}

ReadPlan plan_changes(db::ContactStore& store, std::int64_t since) {
  // Planned on a reader when every changed contact has its uid, as for the whole book.
  auto plan = begin_plan(store);
  const auto list = [since](Connection& conn) {
    return db::sync_state::changes_since_read_only(conn, since);
  };
  auto listed = planning(plan, list);
  if (!listed) {
    plan = {};  // its readers are taken again
    plan = begin_plan(store,
                      [since](Connection& conn) { db::sync_state::changes_since(conn, since); });
    listed = planning(plan, list);
    if (!listed) throw CardDavError::db(db::StoreError::sqlite("a changed contact without a uid"));
  }
  plan.counter = listed->first;
  plan.changes = std::move(listed->second);
  planning(plan, [&](Connection& conn) {
    std::vector<SlotTarget> targets;
    targets.reserve(plan.changes.size());
    for (std::size_t slot = 0; slot < plan.changes.size(); ++slot) {
      const auto& change = plan.changes[slot];
      if (!change.deleted) {
        targets.push_back({{change.raw_contact_id, change.carddav_uid, std::nullopt}, slot});
      }
    }
    scan_if_worth_it(conn, targets);
    plan.scan = !targets.empty() && targets.front().target.raw.has_value();
    set_targets(plan, std::move(targets), plan.changes.size());
  });
  return plan;
}

void read_part(ReadPlan& plan, std::size_t k, ContactSink& sink) {
  const auto first = k == 0 ? 0 : plan.part_ends[k - 1];
  const auto end = plan.part_ends[k];
  if (first == end) return;
  const auto targets = std::span<const Target>(plan.targets).subspan(first, end - first);
  map_store_errors([&] {
    db::translate_sqlite([&] {
      // Inside the session's read transaction, begun with the plan.
      auto& conn = plan.session.reader(k);
      if (plan.scan) {
        read_by_scan(conn, targets, first, sink);
      } else {
        read_one_by_one(conn, targets, first, sink);
      }
    });
  });
}

std::vector<std::optional<ContactRows>> read_targets(ReadPlan& plan) {
  CollectRows collect(plan.targets.size());
  for (std::size_t k = 0; k < plan.part_ends.size(); ++k) read_part(plan, k, collect);
  return std::move(collect.read);
}

LoadedRows load_named_rows(db::ContactStore& store, std::span<const std::string> uids) {
  auto plan = plan_named(store, uids);
  return read_whole(plan);  // the readers are free again once it returns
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

// The resource of each slot, written once the rows are read.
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
  auto plan = plan_book(store);
  const auto loaded = read_whole(plan);
  AddressBookSnapshot snapshot;
  snapshot.counter = plan.counter;
  plan = {};
  snapshot.resources.reserve(loaded.contacts.size());
  for (const auto& contact : loaded.contacts) {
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
  auto plan = plan_changes(store, since);
  const auto loaded = read_whole(plan);
  plan.session = {};
  auto resources = resources_of(loaded);
  ChangeListing listing{plan.counter, {}};
  listing.entries.reserve(plan.changes.size());
  for (std::size_t slot = 0; slot < plan.changes.size(); ++slot) {
    listing.entries.emplace_back(std::move(plan.changes[slot]), std::move(resources[slot]));
  }
  return listing;
}

}  // namespace kinroll::carddav
