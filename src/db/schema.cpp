#include "db/schema.hpp"

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <array>
#include <string>

#include "platform/decimal.hpp"

namespace kinroll::db {

namespace {

constexpr const char* kMigration1 = R"sql(
CREATE TABLE contacts (
  _id INTEGER PRIMARY KEY AUTOINCREMENT,
  display_name TEXT,
  photo_id INTEGER REFERENCES data(_id) ON DELETE SET NULL,
  times_contacted INTEGER NOT NULL DEFAULT 0,
  last_time_contacted INTEGER,
  starred INTEGER NOT NULL DEFAULT 0,
  custom_ringtone TEXT,
  send_to_voicemail INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX idx_contacts_display_name ON contacts(display_name);
CREATE INDEX idx_contacts_starred ON contacts(starred) WHERE starred = 1;

CREATE TABLE raw_contacts (
  _id INTEGER PRIMARY KEY AUTOINCREMENT,
  contact_id INTEGER NOT NULL REFERENCES contacts(_id) ON DELETE CASCADE,
  account_name TEXT,
  account_type TEXT,
  display_name TEXT,
  deleted INTEGER NOT NULL DEFAULT 0,
  dirty INTEGER NOT NULL DEFAULT 0,
  version INTEGER NOT NULL DEFAULT 1,
  sourceid TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX idx_raw_contacts_contact_id ON raw_contacts(contact_id);
CREATE INDEX idx_raw_contacts_account ON raw_contacts(account_type, account_name);
CREATE INDEX idx_raw_contacts_dirty ON raw_contacts(dirty) WHERE dirty = 1;

CREATE TABLE data (
  _id INTEGER PRIMARY KEY AUTOINCREMENT,
  raw_contact_id INTEGER NOT NULL REFERENCES raw_contacts(_id) ON DELETE CASCADE,
  mimetype TEXT NOT NULL,
  data1 TEXT, data2 TEXT, data3 TEXT, data4 TEXT, data5 TEXT, data6 TEXT, data7 TEXT,
  data8 TEXT, data9 TEXT, data10 TEXT, data11 TEXT, data12 TEXT, data13 TEXT, data14 TEXT,
  data15 BLOB,
  is_primary INTEGER NOT NULL DEFAULT 0,
  is_super_primary INTEGER NOT NULL DEFAULT 0,
  data_version INTEGER NOT NULL DEFAULT 1,
  sync1 TEXT, sync2 TEXT, sync3 TEXT, sync4 TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX idx_data_raw_contact ON data(raw_contact_id);
CREATE INDEX idx_data_mimetype ON data(mimetype);
CREATE INDEX idx_data_phone_search ON data(data4)
  WHERE mimetype = 'vnd.android.cursor.item/phone_v2';
CREATE INDEX idx_data_email_search ON data(data1)
  WHERE mimetype = 'vnd.android.cursor.item/email_v2';

CREATE TABLE groups (
  _id INTEGER PRIMARY KEY AUTOINCREMENT,
  title TEXT NOT NULL,
  notes TEXT,
  system_id TEXT,
  deleted INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE group_membership (
  _id INTEGER PRIMARY KEY AUTOINCREMENT,
  raw_contact_id INTEGER NOT NULL REFERENCES raw_contacts(_id) ON DELETE CASCADE,
  group_id INTEGER NOT NULL REFERENCES groups(_id) ON DELETE CASCADE,
  UNIQUE(raw_contact_id, group_id)
);
CREATE INDEX idx_group_membership_raw ON group_membership(raw_contact_id);
CREATE INDEX idx_group_membership_group ON group_membership(group_id);

CREATE TABLE change_log (
  counter INTEGER PRIMARY KEY,
  raw_contact_id INTEGER NOT NULL,
  change_kind TEXT NOT NULL,
  happened_at INTEGER NOT NULL
);

INSERT INTO sync_state( key, value ) VALUES ( 'change_counter', '0' );
)sql";

constexpr const char* kMigration2 = R"sql(
ALTER TABLE raw_contacts ADD COLUMN carddav_uid TEXT;
CREATE UNIQUE INDEX idx_raw_contacts_carddav_uid ON raw_contacts(carddav_uid)
  WHERE carddav_uid IS NOT NULL;
)sql";

// One batch writes many log rows under one counter value, which a primary key on the
// counter forbids; the table is rebuilt with its own row id.
constexpr const char* kMigration3 = R"sql(
CREATE TABLE change_log_v3 (
  _id INTEGER PRIMARY KEY AUTOINCREMENT,
  counter INTEGER NOT NULL,
  raw_contact_id INTEGER NOT NULL,
  change_kind TEXT NOT NULL,
  happened_at INTEGER NOT NULL
);
INSERT INTO change_log_v3 ( counter, raw_contact_id, change_kind, happened_at )
  SELECT counter, raw_contact_id, change_kind, happened_at FROM change_log;
DROP TABLE change_log;
ALTER TABLE change_log_v3 RENAME TO change_log;
CREATE INDEX idx_change_log_counter ON change_log(counter);
)sql";

// Renames of a raw contact used to leave its aggregate under the name it was created with:
// those aggregates take their raw contact's name again.
constexpr const char* kMigration4 = R"sql(
UPDATE contacts SET display_name = (
    SELECT r.display_name FROM raw_contacts r WHERE r.contact_id = contacts._id
    ORDER BY r._id LIMIT 1 )
  WHERE display_name IS NOT (
    SELECT r.display_name FROM raw_contacts r WHERE r.contact_id = contacts._id
    ORDER BY r._id LIMIT 1 );
)sql";

// CardDAV writes look a card's UID up among the UIDs kept from the cards stored before.
constexpr const char* kMigration5 = R"sql(
CREATE INDEX idx_data_vcard_uid ON data(data4)
  WHERE mimetype = 'vnd.quorvel.cursor.item/vcard_property' AND data2 = 'UID';
)sql";

// Deleting a data row sets contacts.photo_id to NULL where it pointed at the row; without an
// index every deleted row scanned the whole contacts table (2 ms a replaced card at 7,000
// contacts).
constexpr const char* kMigration6 = R"sql(
CREATE INDEX idx_contacts_photo_id ON contacts(photo_id);
)sql";

// Contacts imported before cards kept their UID were served under one of ours; the UID of
// their card (their sourceid, unless that is the content digest of a card without one) is
// served from now on, and each is recorded as changed so that sync clients fetch it again.
// EDS keeps such a contact as the one it had (under the id it first knew).
constexpr const char* kMigration7 = R"sql(
CREATE TEMP TABLE imported_uids AS
  SELECT r._id AS raw_contact_id, r.sourceid AS uid FROM raw_contacts r
  WHERE r.account_type = 'org.quorvel.vcard-import' AND r.deleted = 0
    AND r.sourceid IS NOT NULL AND r.sourceid <> ''
    AND NOT ( length(r.sourceid) = 64 AND r.sourceid NOT GLOB '*[^0-9a-f]*' )
    AND NOT EXISTS ( SELECT 1 FROM data d WHERE d.raw_contact_id = r._id
                     AND d.mimetype = 'vnd.quorvel.cursor.item/vcard_property'
                     AND d.data2 = 'UID' );
INSERT INTO data ( raw_contact_id, mimetype, data2, data4, created_at, updated_at )
  SELECT raw_contact_id, 'vnd.quorvel.cursor.item/vcard_property', 'UID', uid,
         CAST(strftime('%s', 'now') AS INTEGER) * 1000,
         CAST(strftime('%s', 'now') AS INTEGER) * 1000
  FROM imported_uids;
UPDATE raw_contacts SET version = version + 1,
                        updated_at = CAST(strftime('%s', 'now') AS INTEGER) * 1000
  WHERE _id IN ( SELECT raw_contact_id FROM imported_uids );
UPDATE sync_state SET value = CAST(CAST(value AS INTEGER) + 1 AS TEXT)
  WHERE key = 'change_counter' AND EXISTS ( SELECT 1 FROM imported_uids );
INSERT INTO change_log ( counter, raw_contact_id, change_kind, happened_at )
  SELECT ( SELECT CAST(value AS INTEGER) FROM sync_state WHERE key = 'change_counter' ),
         raw_contact_id, 'put', CAST(strftime('%s', 'now') AS INTEGER) * 1000
  FROM imported_uids;
DROP TABLE imported_uids;
)sql";

// A caller is looked up by the last seven digits of the number: sought in an index of them
// instead of matched against every phone row (7 ms at 100,000 contacts).
constexpr const char* kMigration8 = R"sql(
CREATE INDEX idx_data_phone_tail ON data(substr(data4, -7))
  WHERE mimetype = 'vnd.android.cursor.item/phone_v2';
)sql";

constexpr std::array<Migration, 8> kMigrations{{
    {1, kMigration1},
    {2, kMigration2},
    {3, kMigration3},
    {4, kMigration4},
    {5, kMigration5},
    {6, kMigration6},
    {7, kMigration7},
    {8, kMigration8},
}};

long long read_schema_version(SQLite::Database& db) {
  SQLite::Statement query(db, "SELECT value FROM sync_state WHERE key = 'schema_version'");
  if (!query.executeStep()) return 0;
  return platform::parse_i64(query.getColumn(0).getString()).value_or(0);
}

void apply(SQLite::Database& db, const Migration& migration) {
  try {
    db.exec("BEGIN DEFERRED");
    db.exec(migration.script);
    SQLite::Statement record(db,
                             "INSERT INTO sync_state( key, value ) VALUES( 'schema_version', ?1 ) "
                             "ON CONFLICT( key ) DO UPDATE SET value = excluded.value");
    record.bind(1, std::to_string(migration.version));
    record.exec();
    db.exec("COMMIT");
  } catch (...) {
    if (sqlite3_get_autocommit(db.getHandle()) == 0) {
      sqlite3_exec(db.getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    throw;
  }
}

// A connection without SQLite's own mutex (each caller serialises its use), with extended
// result codes and a 5 s busy timeout.
SQLite::Database open_connection(const std::filesystem::path& path, int flags) {
  SQLite::Database db(path.string(), flags | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX, 5000);
  sqlite3_extended_result_codes(db.getHandle(), 1);
  return db;
}

}  // namespace

std::span<const Migration> migrations() {
  return kMigrations;
}

SQLite::Database open_reader(const std::filesystem::path& path) {
  // The store's reader lock serialises its use.
  auto db = open_connection(path, SQLite::OPEN_READONLY);
  // The same page cache as the store's connection: the reader reads the whole book.
  db.exec("PRAGMA cache_size = -65536");
  return db;
}

SQLite::Database open_checkpointer(const std::filesystem::path& path) {
  // One checkpoint at a time runs on it.
  auto db = open_connection(path, SQLite::OPEN_READWRITE);
  // A connection learns that the file is in WAL mode when it first reads it; until then a
  // checkpoint on it does nothing.
  db.execAndGet("SELECT count(*) FROM sqlite_master");
  return db;
}

SQLite::Database open_database(const std::filesystem::path& path) {
  // The store lock serialises every use of the connection.
  auto db = open_connection(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec("PRAGMA journal_mode = WAL");
  db.exec("PRAGMA synchronous = NORMAL");
  db.exec("PRAGMA foreign_keys = ON");
  // Once emptied by a checkpoint, the log's file is cut back to this instead of keeping the size
  // of the largest flood of writes it ever held.
  db.exec(("PRAGMA journal_size_limit = " + std::to_string(kLogSizeLimit)).c_str());
  // Deep PROPFINDs and address-book queries read the whole book on every request. A page cache
  // of up to 64 MiB (filled only as pages are read) keeps a book of some 50,000 contacts in
  // memory instead of reading each page back from the file every time; SQLite's default of
  // 2 MiB holds fewer than 2,000 contacts.
  db.exec("PRAGMA cache_size = -65536");
  db.exec("CREATE TABLE IF NOT EXISTS sync_state ( key TEXT PRIMARY KEY, value TEXT NOT NULL );");
  const long long current = read_schema_version(db);
  for (const auto& migration : kMigrations) {
    if (migration.version > current) apply(db, migration);
  }
  return db;
}

}  // namespace kinroll::db
