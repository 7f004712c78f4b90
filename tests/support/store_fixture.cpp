/*
 * Opens a contact store on a new database file and a separate connection to that file, through
 * which tests see what the store has committed. The helpers that add contacts and phones write
 * through the store, while those that take SQL use the separate connection and bypass the store's
 * own logic. Results come back as compact strings, so one comparison covers many rows.
 */
#include "store_fixture.hpp"

#include <SQLiteCpp/Statement.h>

#include "db/schema.hpp"

namespace kinroll::testing {

namespace {

// Writes the high nibble of each byte first: the bytes 0x0a 0xff become x'0aff', and an empty blob
// becomes x''.
std::string hex(const void* data, int size) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string out = "x'";
  for (int i = 0; i < size; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0f];
  }
  return out + "'";
}

}  // namespace

StoreTest::StoreTest()
    : store_([this] {
        // This open comes first because the connections after it need the file: reader_ is opened
        // without the create flag and would throw if the file were absent.
        auto db = db::open_database(dir_.path() / "contacts.db");
        // Two readers, as the daemon has: long reads are read in two parts.
        std::vector<SQLite::Database> readers;
        for (int k = 0; k < 2; ++k) readers.push_back(db::open_reader(dir_.path() / "contacts.db"));
        return std::make_shared<db::ContactStore>(std::move(db), std::move(readers));
      }()),
      reader_((dir_.path() / "contacts.db").string(), SQLite::OPEN_READWRITE) {
  // Waits up to 5 seconds for a lock held by the store's connection instead of failing at once
  // with a busy error.
  reader_.setBusyTimeout(5000);
}

std::string StoreTest::rows(const std::string& sql) {
  SQLite::Statement query(reader_, sql);
  std::string out;
  while (query.executeStep()) {
    if (!out.empty()) out += ';';
    for (int i = 0; i < query.getColumnCount(); ++i) {
      if (i > 0) out += '|';
      const auto column = query.getColumn(i);
      if (column.isNull()) {
        out += "NULL";
      } else if (column.isBlob()) {
        out += hex(column.getBlob(), column.getBytes());
      } else {
        out += column.getString();
      }
    }
  }
  return out;
}

std::int64_t StoreTest::integer(const std::string& sql) {
  return reader_.execAndGet(sql).getInt64();
}

void StoreTest::exec(const std::string& sql) {
  reader_.exec(sql);
}

std::string StoreTest::log() {
  std::string out;
  SQLite::Statement query(
      reader_, "SELECT counter, raw_contact_id, change_kind FROM change_log ORDER BY _id");
  while (query.executeStep()) {
    if (!out.empty()) out += ' ';
    out += query.getColumn(0).getString() + ":" + query.getColumn(1).getString() + ":" +
           query.getColumn(2).getString();
  }
  return out;
}

std::int64_t StoreTest::add_raw(const std::string& display_name) {
  db::NewRawContact fresh;
  fresh.display_name = display_name;
  return store_->insert_raw_contact(fresh).first;
}

std::int64_t StoreTest::add_phone(std::int64_t raw_contact_id, const std::string& number,
                                  const std::string& normalized) {
  // The array counts from 0 and the columns from 1, so data[3] is data4.
  auto row = new_row(raw_contact_id, kPhoneMime);
  row.data[0] = number;
  row.data[3] = normalized;
  return store_->add_data(row).first;
}

void StoreTest::break_change_log() {
  // The trigger is not TEMP, so it belongs to the file's schema and fires on the store's
  // connection too. It stays for the rest of the test and refuses each later insert into
  // change_log.
  exec(
      "CREATE TRIGGER break_log BEFORE INSERT ON change_log "
      "BEGIN SELECT RAISE(ABORT, 'change log refused'); END");
}

model::NewDataRow new_row(std::int64_t raw_contact_id, const std::string& mimetype) {
  model::NewDataRow row;
  row.raw_contact_id = raw_contact_id;
  row.mimetype = mimetype;
  return row;
}

void expect_store_error(db::StoreError::Kind kind, const char* text,
                        const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "expected the store error: " << text;
  } catch (const db::StoreError& e) {
    EXPECT_EQ(e.kind(), kind);
    EXPECT_STREQ(e.what(), text);
  }
}

}  // namespace kinroll::testing
