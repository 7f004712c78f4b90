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

// A live raw contact as listed: its uid (nothing when it has none yet) and what its vCard needs
// of it. The texts are valid while the listing stands on the row.
struct LiveRow {
  std::int64_t id = 0;
  std::optional<std::string_view> uid;
  PlannedTargets::Listed listed;
};

std::string_view text_column(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}

// Calls `visit(row)` for every live raw contact, by ascending id, while it returns true;
// false when it stopped the listing.
template <class Visit>
bool for_each_live(Connection& conn, Visit&& visit) {
  auto scan = conn.prepare_raw(
      "SELECT _id, carddav_uid, version, updated_at, display_name FROM raw_contacts "
      "WHERE deleted = 0 ORDER BY _id");
  auto* const statement = scan.get();
  while (scan.step()) {
    LiveRow row{sqlite3_column_int64(statement, 0),
                std::nullopt,
                {sqlite3_column_int64(statement, 2), sqlite3_column_int64(statement, 3),
                 text_column(statement, 4)}};
    if (sqlite3_column_type(statement, 1) != SQLITE_NULL) row.uid = text_column(statement, 1);
    if (!visit(row)) return false;
  }
  return true;
}

// How many raw contacts there are, deleted ones too: counting them all is cheap, and growing a
// list of them as it is read cost more than reading it.
std::size_t raw_contact_count(Connection& conn) {
  auto count = conn.prepare("SELECT count(*) FROM raw_contacts");
  count->executeStep();
  return static_cast<std::size_t>(count->getColumn(0).getInt64());
}

// Fills `raw` with what the vCard needs of a listed target.
void fill_listed(const PlannedTargets& targets, std::size_t target, db::RawContact& raw) {
  const auto listed = targets.listed(target);
  raw.id = targets.id(target);
  raw.version = listed->version;
  raw.updated_at = listed->updated_at;
  raw.display_name->assign(listed->display_name);
}

// Reads targets [first, end) of `targets`, all listed, that the sink does not know already:
// one by one when they are few, else in one pass over the data rows of their range of raw
// contact ids.
void read_listed(Connection& conn, const PlannedTargets& targets, std::size_t first,
                 std::size_t end, ContactSink& sink) {
  std::vector<std::size_t> unknown;
  for (auto target = first; target < end; ++target) {
    const auto listed = targets.listed(target);
    if (!sink.known(target, targets.uid(target),
                    {targets.id(target), listed->version, listed->updated_at})) {
      unknown.push_back(target);
    }
  }
  if (unknown.empty()) return;
  // What the vCard needs of each raw contact, refilled for each one.
  db::RawContact raw;
  raw.display_name.emplace();
  auto& rows = sink.rows();
  // Looked up one by one, a contact costs little more than its rows in a scan of its range: a
  // scan is worth it once they are a quarter of the raw contacts of the range.
  const auto span = static_cast<std::uint64_t>(targets.id(unknown.back())) -
                    static_cast<std::uint64_t>(targets.id(unknown.front())) + 1;
  if (unknown.size() <= 32 || unknown.size() * 4 < span) {
    for (const auto target : unknown) {
      fill_listed(targets, target, raw);
      add_served_rows(conn, raw.id, rows);
      sink.contact_read(target, targets.uid(target), raw);
    }
    return;
  }
  auto data = conn.prepare_raw(kRowsInRangeSql);
  data.bind(1, targets.id(unknown.front()));
  data.bind(2, targets.id(unknown.back()));
  auto* const statement = data.get();
  bool pending = data.step();
  for (const auto target : unknown) {
    const auto id = targets.id(target);
    while (pending && sqlite3_column_int64(statement, 1) < id) pending = data.step();
    while (pending && sqlite3_column_int64(statement, 1) == id) {
      rows.add_from(statement);
      pending = data.step();
    }
    fill_listed(targets, target, raw);
    sink.contact_read(target, targets.uid(target), raw);
  }
}

// Reads targets [first, end) of `targets` each on its own; cheaper than a scan when they are
// few.
void read_one_by_one(Connection& conn, const PlannedTargets& targets, std::size_t first,
                     std::size_t end, ContactSink& sink) {
  for (auto target = first; target < end; ++target) {
    const auto id = targets.id(target);
    db::RawContact raw;
    try {
      raw = db::raw_contacts::get(conn, id);
    } catch (const db::StoreError& e) {
      if (e.kind() == db::StoreError::Kind::NotFound) continue;
      throw;
    }
    if (sink.known(target, targets.uid(target), {raw.id, raw.version, raw.updated_at})) continue;
    add_served_rows(conn, id, sink.rows());
    sink.contact_read(target, targets.uid(target), raw);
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

// Cuts the targets into as many parts as the session has readers, with about as many targets
// in each.
void cut_parts(ReadPlan& plan) {
  const auto parts = std::max<std::size_t>(plan.session.size(), 1);
  plan.part_ends.clear();
  for (std::size_t k = 1; k <= parts; ++k)
    plan.part_ends.push_back(plan.targets.size() * k / parts);
}

// The raw contacts logged after counter `since`, by ascending id, each live one listed with what
// its vCard needs, in one pass (a listing of the changes and then of the live raw contacts read
// the book twice); the counter is read after it. Deleted raw contacts that never got a uid are
// left out (no client can have seen them). False when a live one has no uid yet: only the
// store's own connection may give it one.
bool list_changes(Connection& conn, std::int64_t since, ReadPlan& plan) {
  plan.deleted.clear();
  plan.targets = {};
  plan.target_of_slot.clear();
  if (since <= 0) {
    // From no token: every contact, as for the whole book.
    const auto count = raw_contact_count(conn);
    plan.targets.reserve(count);
    plan.target_of_slot.reserve(count);
  }
  auto query = conn.prepare_raw(
      "SELECT _id, carddav_uid, deleted, version, updated_at, display_name FROM raw_contacts "
      "WHERE _id IN ( SELECT raw_contact_id FROM change_log WHERE counter > ?1 ) ORDER BY _id");
  query.bind(1, since);
  auto* const statement = query.get();
  while (query.step()) {
    const auto id = sqlite3_column_int64(statement, 0);
    const bool deleted = sqlite3_column_int64(statement, 2) != 0;
    if (sqlite3_column_type(statement, 1) == SQLITE_NULL) {
      if (deleted) continue;
      return false;
    }
    const auto uid = text_column(statement, 1);
    if (deleted) {
      plan.deleted.push_back({plan.target_of_slot.size(), id, std::string(uid)});
      plan.target_of_slot.emplace_back();
      continue;
    }
    plan.targets.add(id, uid,
                     {sqlite3_column_int64(statement, 3), sqlite3_column_int64(statement, 4),
                      text_column(statement, 5)});
    plan.target_of_slot.emplace_back(plan.targets.size() - 1);
  }
  plan.counter = db::sync_state::current_counter(conn);
  return true;
}

// Keeps every contact read, whole, at its target; with tags, a contact they know by its tag.
class CollectRows final : public ContactSink {
 public:
  CollectRows(std::size_t targets, ServedTags::View* tags) : read(targets), tags_(tags) {}
  ServedRows& rows() override { return rows_; }
  bool known(std::size_t target, std::string_view uid, const ListedContact& listed) override {
    if (tags_ == nullptr) return false;
    auto tag = tags_->find(listed.id, tag_key(listed.version, listed.updated_at, uid));
    if (!tag) return false;
    db::RawContact raw;
    raw.id = listed.id;
    raw.version = listed.version;
    raw.updated_at = listed.updated_at;
    read[target] = ContactRows{std::string(uid), std::move(raw), {}, tag};
    return true;
  }
  void contact_read(std::size_t target, std::string_view uid, const db::RawContact& raw) override {
    read[target] = ContactRows{std::string(uid), raw, rows_.take()};
    rows_.clear();
  }

  std::vector<std::optional<ContactRows>> read;

 private:
  ServedTags::View* tags_;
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
    plan.targets = {};
    plan.targets.reserve(raw_contact_count(conn));
    return for_each_live(conn, [&plan](const LiveRow& row) {
      if (!row.uid) return false;
      plan.targets.add(row.id, *row.uid, row.listed);
      return true;
    });
  };
  if (!planning(plan, list)) {
    plan = {};  // its readers are taken again
    plan = begin_plan(store, [](Connection& conn) {
      std::vector<std::int64_t> missing;
      for_each_live(conn, [&missing](const LiveRow& row) {
        if (!row.uid) missing.push_back(row.id);
        return true;
      });
      db::raw_contacts::assign_carddav_uids(conn, missing);
    });
    if (!planning(plan, list)) {
      throw CardDavError::db(db::StoreError::sqlite("a contact without a uid"));
    }
  }
  plan.target_of_slot.reserve(plan.targets.size());
  for (std::size_t target = 0; target < plan.targets.size(); ++target) {
    plan.target_of_slot.emplace_back(target);
  }
  plan.listed = true;
  cut_parts(plan);
  return plan;
}

ReadPlan plan_named(db::ContactStore& store, std::span<const std::string> uids) {
  auto plan = begin_plan(store);
  plan.target_of_slot.assign(uids.size(), std::nullopt);
  planning(plan, [&](Connection& conn) {
    if (worth_a_scan(conn, uids.size())) {
      // Many uids: match them against the live list instead of looking each one up.
      std::vector<std::pair<std::string_view, std::size_t>> by_uid;  // (uid, slot) by uid
      by_uid.reserve(uids.size());
      for (std::size_t slot = 0; slot < uids.size(); ++slot) by_uid.emplace_back(uids[slot], slot);
      std::sort(by_uid.begin(), by_uid.end());
      plan.targets.reserve(uids.size());
      for_each_live(conn, [&](const LiveRow& row) {
        if (!row.uid) return true;
        auto at = std::lower_bound(by_uid.begin(), by_uid.end(),
                                   std::make_pair(*row.uid, std::size_t{0}));
        if (at == by_uid.end() || at->first != *row.uid) return true;
        plan.targets.add(row.id, *row.uid, row.listed);
        for (; at != by_uid.end() && at->first == *row.uid; ++at) {
          plan.target_of_slot[at->second] = plan.targets.size() - 1;
        }
        return true;
      });
      plan.listed = true;
      return;
    }
    std::vector<std::pair<std::int64_t, std::size_t>> found;  // (raw contact id, slot)
    auto find = conn.prepare("SELECT _id FROM raw_contacts WHERE carddav_uid = ?1");
    for (std::size_t slot = 0; slot < uids.size(); ++slot) {
      find->reset();
      find->bind(1, uids[slot]);
      if (find->executeStep()) found.emplace_back(find->getColumn(0).getInt64(), slot);
    }
    std::sort(found.begin(), found.end());
    for (const auto& [id, slot] : found) {
      if (plan.targets.empty() || plan.targets.id(plan.targets.size() - 1) != id) {
        plan.targets.add(id, uids[slot]);
      }
      plan.target_of_slot[slot] = plan.targets.size() - 1;
    }
  });
  cut_parts(plan);
  return plan;
}

ReadPlan plan_changes(db::ContactStore& store, std::int64_t since) {
  // Planned on a reader when every changed contact has its uid, as for the whole book.
  auto plan = begin_plan(store);
  const auto list = [&plan, since](Connection& conn) { return list_changes(conn, since, plan); };
  if (!planning(plan, list)) {
    plan = {};  // its readers are taken again
    plan = begin_plan(store,
                      [since](Connection& conn) { db::sync_state::changes_since(conn, since); });
    if (!planning(plan, list)) {
      throw CardDavError::db(db::StoreError::sqlite("a changed contact without a uid"));
    }
  }
  plan.listed = true;
  cut_parts(plan);
  return plan;
}

void read_part(ReadPlan& plan, std::size_t k, ContactSink& sink) {
  const auto first = k == 0 ? 0 : plan.part_ends[k - 1];
  const auto end = plan.part_ends[k];
  if (first == end) return;
  map_store_errors([&] {
    db::translate_sqlite([&] {
      // Inside the session's read transaction, begun with the plan.
      auto& conn = plan.session.reader(k);
      if (plan.listed) {
        read_listed(conn, plan.targets, first, end, sink);
      } else {
        read_one_by_one(conn, plan.targets, first, end, sink);
      }
    });
  });
}

std::vector<std::optional<ContactRows>> read_targets(ReadPlan& plan, ServedTags::View* tags) {
  CollectRows collect(plan.targets.size(), tags);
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

ContactRows read_contact(Connection& conn, std::int64_t raw_contact_id, const std::string& uid) {
  ServedRows rows;
  add_served_rows(conn, raw_contact_id, rows);
  return ContactRows{uid, db::raw_contacts::get(conn, raw_contact_id), rows.take()};
}

VcardText load_vcard(db::ContactStore& store, const std::string& uid) {
  const auto contact = locked(store, [&](Connection& conn) {
    return db::ContactStore::in_transaction(conn, [&] {
      return read_contact(conn, db::raw_contacts::find_by_carddav_uid(conn, uid), uid);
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
  listing.entries.reserve(plan.target_of_slot.size());
  auto deleted = plan.deleted.begin();
  for (std::size_t slot = 0; slot < plan.target_of_slot.size(); ++slot) {
    db::ChangedEntry entry;
    if (const auto target = plan.target_of_slot[slot]) {
      entry = {std::string(plan.targets.uid(*target)), plan.targets.id(*target), false};
    } else {
      entry = {std::move(deleted->uid), deleted->raw_contact_id, true};
      ++deleted;
    }
    listing.entries.emplace_back(std::move(entry), std::move(resources[slot]));
  }
  return listing;
}

std::string_view deleted_uid(const ReadPlan& plan, std::size_t slot) {
  const auto at = std::lower_bound(
      plan.deleted.begin(), plan.deleted.end(), slot,
      [](const ReadPlan::Deleted& deleted, std::size_t wanted) { return deleted.slot < wanted; });
  return at != plan.deleted.end() && at->slot == slot ? std::string_view(at->uid)
                                                      : std::string_view();
}

}  // namespace kinroll::carddav
