/*
 * Opens contact databases from different starting states and checks what open_database makes of
 * them. Files of an earlier version are built by running the leading migrations by hand, filled
 * through a connection of their own, closed, and then opened the normal way, so that the remaining
 * migrations meet real rows. The schema version and the change counter are kept as text in
 * sync_state. Files that cannot be opened must be left as they were.
 */
#include "db/schema.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace kinroll::db {
namespace {

using kinroll::testing::TempDir;

std::string value_of(SQLite::Database& db, const std::string& key) {
  SQLite::Statement q(db, "SELECT value FROM sync_state WHERE key = ?1");
  q.bind(1, key);
  // A missing key gives a marker rather than an exception, so a failed comparison shows what was
  // wrong.
  return q.executeStep() ? q.getColumn(0).getString() : "<none>";
}

// Builds a file as an earlier release left it: the migrations up to `version` applied.
void write_old_database(const std::filesystem::path& path, int version) {
  SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  // Created by hand before the scripts run, because the version row written at the end needs it.
  db.exec("CREATE TABLE sync_state ( key TEXT PRIMARY KEY, value TEXT NOT NULL );");
  for (const auto& migration : migrations()) {
    // Stopping at the first higher version relies on migrations() being sorted by version.
    if (migration.version > version) break;
    db.exec(migration.script);
  }
  // Without this row the file would not say how far it had come, and opening it could not continue
  // from the right migration.
  db.exec("INSERT INTO sync_state VALUES ('schema_version', '" + std::to_string(version) + "')");
}

class SchemaTest : public ::testing::Test {
 protected:
  // Just a path: the file does not exist until a test opens or writes it, and the directory is the
  // test's own.
  std::filesystem::path db_path() const { return dir_.path() / "contacts.db"; }
  TempDir dir_;
};

TEST_F(SchemaTest, MissingFileIsCreatedAtTheCurrentVersion) {
  auto db = open_database(db_path());
  EXPECT_EQ(value_of(db, "schema_version"), "8");
  EXPECT_EQ(value_of(db, "change_counter"), "0");
  // WAL mode is what lets readers go on while another connection writes.
  EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
  // SQLite keeps this setting per connection, not in the file, so each open has to switch it on.
  // The cascades tested further down depend on it.
  EXPECT_EQ(db.execAndGet("PRAGMA foreign_keys").getInt(), 1);
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM pragma_table_info('change_log') WHERE name = '_id'")
                .getInt(),
            1);
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                          "('idx_change_log_counter', 'idx_raw_contacts_carddav_uid', "
                          "'idx_data_phone_search', 'idx_data_phone_tail', "
                          "'idx_data_email_search', 'idx_group_membership_group', "
                          "'idx_contacts_starred')")
                .getInt(),
            7);
}

// Adds the parameter through WithParamInterface, because SchemaTest already derives from
// ::testing::Test and TestWithParam would bring in a second copy of that base.
class SchemaUpgradeTest : public SchemaTest, public ::testing::WithParamInterface<int> {};

TEST_P(SchemaUpgradeTest, OldDatabaseKeepsItsChangeLogInOrder) {
  write_old_database(db_path(), GetParam());
  {
    // The inner block closes this connection before the file is opened for the upgrade.
    SQLite::Database old(db_path().string(), SQLite::OPEN_READWRITE);
    // Inserted out of order on purpose: the upgrade has to number the rows by counter, not by the
    // order they were stored in.
    old.exec(
        "INSERT INTO change_log( counter, raw_contact_id, change_kind, happened_at ) VALUES "
        "(5, 12, 'delete', 300), (1, 10, 'put', 100), (2, 11, 'put', 200)");
    // An UPDATE is enough because the migrations already run have put the counter's row in place.
    old.exec("UPDATE sync_state SET value = '5' WHERE key = 'change_counter'");
  }
  auto db = open_database(db_path());
  EXPECT_EQ(value_of(db, "schema_version"), "8");
  EXPECT_EQ(value_of(db, "change_counter"), "5");
  SQLite::Statement rows(
      db,
      "SELECT _id, counter, raw_contact_id, change_kind, happened_at FROM change_log ORDER BY _id");
  std::vector<std::string> seen;
  while (rows.executeStep()) {
    seen.push_back(rows.getColumn(0).getString() + "|" + rows.getColumn(1).getString() + "|" +
                   rows.getColumn(2).getString() + "|" + rows.getColumn(3).getString() + "|" +
                   rows.getColumn(4).getString());
  }
  // Counters 1, 2 and 5 get _id 1, 2 and 3. The gap in the counters stays and the other columns
  // come through unchanged.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"1|1|10|put|100", "2|2|11|put|200", "3|5|12|delete|300"}));
  // Several rows may now share one counter value.
  db.exec(
      "INSERT INTO change_log( counter, raw_contact_id, change_kind, happened_at ) "
      "VALUES (6, 1, 'put', 0), (6, 2, 'put', 0)");
}

// Both starting points must end at the same version with the same log.
INSTANTIATE_TEST_SUITE_P(Versions, SchemaUpgradeTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return "FromVersion" + std::to_string(param.param);
                         });

TEST_F(SchemaTest, UpgradeGivesRenamedContactsTheirRawContactsName) {
  write_old_database(db_path(), 3);
  {
    SQLite::Database old(db_path().string(), SQLite::OPEN_READWRITE);
    // Three cases: the names differ, the names agree, and the raw contact has no name while its
    // contact does.
    old.exec(
        "INSERT INTO contacts( _id, display_name, created_at, updated_at ) VALUES "
        "(1, 'Test Person', 0, 0), (2, 'Same', 0, 0), (3, 'Named', 0, 0);"
        "INSERT INTO raw_contacts( _id, contact_id, display_name, created_at, updated_at ) VALUES "
        "(1, 1, 'Other Person', 0, 0), (2, 2, 'Same', 0, 0), (3, 3, NULL, 0, 0)");
  }
  auto db = open_database(db_path());
  std::vector<std::string> names;
  SQLite::Statement query(db, "SELECT IFNULL(display_name, 'NULL') FROM contacts ORDER BY _id");
  while (query.executeStep()) names.push_back(query.getColumn(0).getString());
  // The raw contact's name wins even when it is NULL, so "Named" is lost in favour of NULL.
  EXPECT_EQ(names, (std::vector<std::string>{"Other Person", "Same", "NULL"}));
}

TEST_F(SchemaTest, UpgradeServesImportedContactsUnderTheirCardsUid) {
  write_old_database(db_path(), 6);
  // Stands in the sourceid of a card without a UID, where the import stored a digest of 64
  // characters.
  const std::string digest(64, 'a');
  {
    SQLite::Database old(db_path().string(), SQLite::OPEN_READWRITE);
    // A counter other than zero shows that the migration counts on from the stored value.
    old.exec("UPDATE sync_state SET value = '9' WHERE key = 'change_counter'");
    old.exec(
        "INSERT INTO contacts( _id, created_at, updated_at ) VALUES (1, 0, 0), (2, 0, 0), "
        "(3, 0, 0), (4, 0, 0)");
    // A card's UID, a card without one (its digest), a contact made over D-Bus, a deleted one.
    old.exec(
        "INSERT INTO raw_contacts( _id, contact_id, account_type, sourceid, deleted, "
        "created_at, updated_at ) VALUES "
        "(1, 1, 'org.quorvel.vcard-import', 'urn:uuid:card-1', 0, 0, 0), "
        "(2, 2, 'org.quorvel.vcard-import', '" +
        digest +
        "', 0, 0, 0), "
        "(3, 3, 'org.quorvel.local', 's-3', 0, 0, 0), "
        "(4, 4, 'org.quorvel.vcard-import', 'gone', 1, 0, 0)");
  }
  auto db = open_database(db_path());
  std::vector<std::string> rows;
  SQLite::Statement uids(db,
                         "SELECT raw_contact_id || ' ' || data4 FROM data WHERE mimetype = "
                         "'vnd.quorvel.cursor.item/vcard_property' AND data2 = 'UID'");
  while (uids.executeStep()) rows.push_back(uids.getColumn(0).getString());
  // Raw contact 1 alone gets a UID property. The digest is no UID, the third row has another
  // account type, and the fourth is deleted.
  EXPECT_EQ(rows, (std::vector<std::string>{"1 urn:uuid:card-1"}));
  // The new row changes what the contact's card says, so it is recorded like an ordinary write:
  // the counter goes from 9 to 10, the log gets a put, and the raw contact's version goes from 1
  // to 2.
  EXPECT_EQ(value_of(db, "change_counter"), "10");
  EXPECT_EQ(db.execAndGet("SELECT counter || ' ' || raw_contact_id || ' ' || change_kind FROM "
                          "change_log")
                .getString(),
            "10 1 put");
  EXPECT_EQ(db.execAndGet("SELECT version FROM raw_contacts WHERE _id = 1").getInt(), 2);
}

TEST_F(SchemaTest, HigherVersionRunsNoMigration) {
  // A file of a newer daemon: one past the last migration this one knows.
  const auto newer = std::to_string(migrations().back().version + 1);
  {
    SQLite::Database db(db_path().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // The file holds nothing but the version, so if a migration did run, its tables would give it
    // away.
    db.exec(
        "CREATE TABLE sync_state ( key TEXT PRIMARY KEY, value TEXT NOT NULL );"
        "INSERT INTO sync_state VALUES ('schema_version', '" +
        newer + "');");
  }
  auto db = open_database(db_path());
  EXPECT_EQ(value_of(db, "schema_version"), newer);
  EXPECT_FALSE(db.tableExists("contacts"));
}

TEST_F(SchemaTest, CorruptVersionReRunsTheFirstMigrationAndFailsLeavingTheFileAlone) {
  // The returned connection is dropped at the end of the statement, so the file is complete and
  // closed before its version is spoilt.
  open_database(db_path());
  {
    SQLite::Database db(db_path().string(), SQLite::OPEN_READWRITE);
    db.exec("UPDATE sync_state SET value = 'x' WHERE key = 'schema_version'");
  }
  try {
    open_database(db_path());
    // Without this, an open that succeeds would skip the catch block and the test would pass.
    FAIL() << "opening must fail";
  } catch (const SQLite::Exception& e) {
    // The message comes from the first migration trying to create a table that is already there.
    EXPECT_STREQ(e.what(), "table contacts already exists");
  }
  SQLite::Database db(db_path().string(), SQLite::OPEN_READWRITE);
  // Neither the version nor the tables changed, so the failed run left nothing half done.
  EXPECT_EQ(value_of(db, "schema_version"), "x");
  EXPECT_TRUE(db.tableExists("change_log"));
}

TEST_F(SchemaTest, FileThatIsNotADatabaseFails) {
  // 4096 bytes of text have no SQLite header, so the file is refused.
  kinroll::testing::write_file(db_path(), std::string(4096, 'z'));
  try {
    open_database(db_path());
    FAIL() << "opening must fail";
  } catch (const SQLite::Exception& e) {
    EXPECT_STREQ(e.what(), "file is not a database");
  }
  // The refused file must not be overwritten or replaced by a new database.
  EXPECT_EQ(kinroll::testing::read_file(db_path()), std::string(4096, 'z'));
}

TEST_F(SchemaTest, ConstraintsAndCascadesHold) {
  auto db = open_database(db_path());
  // Four raw contacts share one contact, and just the first has a UID. The photo row belongs to
  // raw contact 2 and is also referenced by the contact, so both kinds of link are in place.
  db.exec(
      "INSERT INTO contacts( _id, created_at, updated_at ) VALUES (1, 0, 0);"
      "INSERT INTO raw_contacts( _id, contact_id, created_at, updated_at ) VALUES (1, 1, 0, 0), "
      "(2, 1, 0, 0), (3, 1, 0, 0), (4, 1, 0, 0);"
      "UPDATE raw_contacts SET carddav_uid = 'u-1' WHERE _id = 1;"
      "INSERT INTO data( _id, raw_contact_id, mimetype, created_at, updated_at ) "
      "VALUES (7, 2, 'vnd.android.cursor.item/photo', 0, 0);"
      "UPDATE contacts SET photo_id = 7 WHERE _id = 1;");
  EXPECT_THROW(db.exec("UPDATE raw_contacts SET carddav_uid = 'u-1' WHERE _id = 2"),
               SQLite::Exception);
  // The unique index does not treat NULLs as equal, so many rows may lack a UID. The count of
  // three also shows that the refused update left row 2 alone.
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM raw_contacts WHERE carddav_uid IS NULL").getInt(),
            3);

  db.exec("DELETE FROM data WHERE _id = 7");
  // Deleting a photo clears the reference to it; it neither blocks the delete nor takes the
  // contact along.
  EXPECT_TRUE(db.execAndGet("SELECT photo_id FROM contacts WHERE _id = 1").isNull());

  // The data table is empty after the delete above, so without this row the last count would be
  // zero whether or not the cascade worked.
  db.exec(
      "INSERT INTO data( raw_contact_id, mimetype, created_at, updated_at ) "
      "VALUES (3, 'vnd.android.cursor.item/note', 0, 0)");
  // One delete has to pass through two levels, from the contact to its raw contacts and from those
  // to their data rows.
  db.exec("DELETE FROM contacts WHERE _id = 1");
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM raw_contacts").getInt(), 0);
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM data").getInt(), 0);
}

}  // namespace
}  // namespace kinroll::db
