/*
 * Reads the address book directly from its SQLite file over a read-only connection. Each read
 * prepares its own statements and returns copies, so results do not depend on the view afterwards.
 * The reads here open no transaction themselves: a caller that needs several statements to agree
 * on one state holds a ReadScope around them.
 */
#include "ctl/book_view.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "ctl/ctl_error.hpp"
#include "db/column_io.hpp"
#include "db/data.hpp"
#include "db/store_error.hpp"
#include "main/app_paths.hpp"
#include "model/data_fields.hpp"

namespace kinroll::ctl {
namespace {

// The daemon may hold its write lock for a whole batch.
constexpr int kBusyTimeoutMs = 30'000;

}  // namespace

BookView BookView::open() {
  const auto paths = resolve_app_paths();
  // Only SQLite's errors are turned into a CtlError naming the file. A locked database is waited
  // for up to the busy timeout before it counts as an error.
  try {
    // A view is used by one thread (a search opens one a thread): SQLite's locking of every
    // call would only cost time.
    return BookView(db::Connection(SQLite::Database(
        paths.db_path.string(), SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX, kBusyTimeoutMs)));
  } catch (const SQLite::Exception& error) {
    throw CtlError("cannot read the address book " + paths.db_path.string() + ": " + error.what());
  }
}

// A plain BEGIN is deferred, so the snapshot is fixed by the first read after it. SQLite refuses a
// BEGIN inside a transaction, so scopes on one view cannot nest; visit_people opens its own and
// must be called outside one.
BookView::ReadScope::ReadScope(BookView& view) : conn_(view.conn_) {
  conn_.exec("BEGIN");
}

// An exception leaving a destructor would end the process, so a failed COMMIT stops here.
BookView::ReadScope::~ReadScope() {
  try {
    conn_.exec("COMMIT");
  } catch (const SQLite::Exception&) {
    // A read transaction has nothing to lose.
  }
}

std::unordered_map<std::int64_t, std::int64_t> BookView::live_raw_by_contact() {
  std::unordered_map<std::int64_t, std::int64_t> map;
  auto statement = conn_.prepare("SELECT contact_id, _id FROM raw_contacts WHERE deleted = 0");
  while (statement->executeStep()) {
    // emplace keeps the first row met for a contact; further live raw contacts of the same contact
    // do not replace it.
    map.emplace(statement->getColumn(0).getInt64(), statement->getColumn(1).getInt64());
  }
  return map;
}

std::vector<std::int64_t> BookView::live_raw_ids() {
  std::vector<std::int64_t> ids;
  auto statement = conn_.prepare("SELECT _id FROM raw_contacts WHERE deleted = 0 ORDER BY _id");
  while (statement->executeStep()) ids.push_back(statement->getColumn(0).getInt64());
  return ids;
}

// False both for a deleted raw contact and for an id that does not exist.
bool BookView::is_live(std::int64_t raw_contact_id) {
  auto statement = conn_.prepare("SELECT 1 FROM raw_contacts WHERE _id = ?1 AND deleted = 0");
  statement->bind(1, raw_contact_id);
  return statement->executeStep();
}

// Raw contacts without an account are not found here, since NULL never equals a bound value in
// SQL.
std::unordered_map<std::string, std::int64_t> BookView::live_by_sourceid(
    const std::string& account_type, const std::string& account_name) {
  std::unordered_map<std::string, std::int64_t> map;
  auto statement = conn_.prepare(
      "SELECT sourceid, _id FROM raw_contacts WHERE deleted = 0 AND account_type = ?1"
      " AND account_name = ?2 AND sourceid IS NOT NULL ORDER BY _id");
  statement->bind(1, account_type);
  statement->bind(2, account_name);
  while (statement->executeStep()) {
    // Rows come by ascending id and emplace keeps the first, so if 7 and 12 share a sourceid, the
    // map holds 7.
    map.emplace(statement->getColumn(0).getString(), statement->getColumn(1).getInt64());
  }
  return map;
}

std::unordered_map<std::string, std::int64_t> BookView::live_by_carddav_uid() {
  std::unordered_map<std::string, std::int64_t> map;
  auto statement = conn_.prepare(
      "SELECT carddav_uid, _id FROM raw_contacts WHERE deleted = 0 AND carddav_uid IS NOT NULL");
  while (statement->executeStep()) {
    map.emplace(statement->getColumn(0).getString(), statement->getColumn(1).getInt64());
  }
  return map;
}

// Whether a live contact among the ids still lacks a uid. Deleted and unknown ids do not count,
// and an empty list gives false. It stops at the first one found.
bool BookView::missing_carddav_uids(const std::vector<std::int64_t>& raw_contact_ids) {
  auto statement = conn_.prepare(
      "SELECT 1 FROM raw_contacts WHERE _id = ?1 AND deleted = 0 AND carddav_uid IS NULL");
  for (const auto id : raw_contact_ids) {
    // One statement serves all ids; SQLite rejects a bind on a statement that has been stepped
    // until it is reset.
    statement->reset();
    statement->bind(1, id);
    if (statement->executeStep()) return true;
  }
  return false;
}

// Gathers one contact in three separate reads, so they agree with each other only inside a
// ReadScope. Only NotFound becomes an empty result; other store errors go on to the caller.
std::optional<StoredContact> BookView::load(std::int64_t raw_contact_id) {
  StoredContact contact;
  try {
    contact.raw = db::raw_contacts::get(conn_, raw_contact_id);
  } catch (const db::StoreError& error) {
    if (error.kind() == db::StoreError::Kind::NotFound) return std::nullopt;
    throw;
  }
  {
    auto statement = conn_.prepare("SELECT carddav_uid FROM raw_contacts WHERE _id = ?1");
    statement->bind(1, raw_contact_id);
    if (statement->executeStep() && !statement->getColumn(0).isNull()) {
      contact.carddav_uid = statement->getColumn(0).getString();
    }
  }
  contact.rows = db::data::list(conn_, raw_contact_id, std::nullopt);
  return contact;
}

// Reads the contacts and their data rows with one statement each and merges them, instead of
// querying once per contact. Hold a ReadScope so both see the same state. Unlike load, it does not
// fill carddav_uid. With no mimetypes the contacts come back without rows.
std::vector<StoredContact> BookView::live_contacts(std::span<const std::string_view> mimetypes) {
  std::vector<StoredContact> contacts;
  auto raws = conn_.prepare(
      "SELECT _id, contact_id, account_name, account_type, display_name, sourceid, version,"
      " created_at, updated_at FROM raw_contacts WHERE deleted = 0 ORDER BY _id");
  while (raws->executeStep()) {
    StoredContact contact;
    auto& raw = contact.raw;
    raw.id = raws->getColumn(0).getInt64();
    raw.contact_id = raws->getColumn(1).getInt64();
    raw.account_name = db::optional_text(*raws, 2);
    raw.account_type = db::optional_text(*raws, 3);
    raw.display_name = db::optional_text(*raws, 4);
    raw.sourceid = db::optional_text(*raws, 5);
    raw.version = raws->getColumn(6).getInt64();
    raw.created_at = raws->getColumn(7).getInt64();
    raw.updated_at = raws->getColumn(8).getInt64();
    contacts.push_back(std::move(contact));
  }
  if (mimetypes.empty()) return contacts;

  std::string sql =
      "SELECT d._id, d.raw_contact_id, d.mimetype, d.data1, d.data2, d.data3, d.data4, d.data5,"
      " d.data6, d.data7, d.data8, d.data9, d.data10, d.data11, d.data12, d.data13, d.data14"
      " FROM data d JOIN raw_contacts r ON r._id = d.raw_contact_id WHERE r.deleted = 0"
      " AND d.mimetype IN (";
  // Three mimetypes give "?, ?, ?"; the values are bound below, with SQLite's parameters counted
  // from 1.
  for (std::size_t i = 0; i < mimetypes.size(); ++i) sql += i ? ", ?" : "?";
  sql += ") ORDER BY d.raw_contact_id, d._id";
  auto rows = conn_.prepare(sql);
  for (std::size_t i = 0; i < mimetypes.size(); ++i) {
    rows->bind(static_cast<int>(i) + 1, std::string(mimetypes[i]));
  }
  // Both in raw contact order: each row goes to the contact at or after the last one.
  auto owner = contacts.begin();
  while (rows->executeStep()) {
    model::DataRow row;
    row.id = rows->getColumn(0).getInt64();
    row.raw_contact_id = rows->getColumn(1).getInt64();
    row.mimetype = rows->getColumn(2).getString();
    // data1 is column 3, so slot 0 reads column 3. The SELECT must list a data column for each of
    // the kTextSlots slots, in order.
    for (std::size_t slot = 0; slot < model::kTextSlots; ++slot) {
      row.data[slot] = db::optional_text(*rows, 3 + static_cast<int>(slot));
    }
    while (owner != contacts.end() && owner->raw.id < row.raw_contact_id) ++owner;
    if (owner == contacts.end()) break;
    // With contacts 3, 5 and 9 and rows for 3, 3 and 9, the owner stays on 3 twice, then passes 5,
    // which keeps no rows. A row whose contact is not in the list is dropped by this test.
    if (owner->raw.id == row.raw_contact_id) owner->rows.push_back(std::move(row));
  }
  return contacts;
}

}  // namespace kinroll::ctl
