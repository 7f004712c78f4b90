/*
 * Builds a large address book by writing rows straight into the database, without going through
 * the daemon. Each contact yields one contacts row, one raw_contacts row pointing to it and three
 * data rows pointing to that, through three statements prepared once. Everything happens in one
 * transaction, so a failure part way leaves none of the rows behind.
 */
#include "contact_fill.hpp"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <string>

#include "db/schema.hpp"

namespace kinroll::testing {

std::filesystem::path database_in(const std::filesystem::path& home) {
  return home / "data/quorvel/contacts/contacts.db";
}

void fill_contacts(const std::filesystem::path& home, int count) {
  const auto path = database_in(home);
  std::filesystem::create_directories(path.parent_path());
  auto db = db::open_database(path);
  SQLite::Transaction transaction(db);
  SQLite::Statement contact(db,
                            "INSERT INTO contacts( display_name, created_at, updated_at ) "
                            "VALUES( ?1, 1, 1 )");
  SQLite::Statement raw(db,
                        "INSERT INTO raw_contacts( contact_id, display_name, created_at, "
                        "updated_at ) VALUES( ?1, ?2, 1, 1 )");
  SQLite::Statement data(db,
                         "INSERT INTO data( raw_contact_id, mimetype, data1, data4, created_at, "
                         "updated_at ) VALUES( ?1, ?2, ?3, ?4, 1, 1 )");
  for (int i = 0; i < count; ++i) {
    const std::string name = "Person " + std::to_string(i);
    // The sum needs 64 bits, as the base exceeds a 32-bit int. For i = 7 it gives 4930000007, and
    // data4 gets +4930000007.
    const std::string number = std::to_string(4930000000LL + i);
    contact.bind(1, name);
    contact.exec();
    contact.reset();
    raw.bind(1, db.getLastInsertRowid());
    raw.bind(2, name);
    raw.exec();
    raw.reset();
    // Has to be read before the data inserts, which change the last row id.
    const auto raw_id = db.getLastInsertRowid();
    const std::pair<const char*, std::string> rows[] = {
        {"vnd.android.cursor.item/name", name},
        {"vnd.android.cursor.item/phone_v2", number},
        {"vnd.android.cursor.item/email_v2", "person" + std::to_string(i) + "@example.org"}};
    for (const auto& [mimetype, value] : rows) {
      data.bind(1, raw_id);
      data.bind(2, mimetype);
      data.bind(3, value);
      if (std::string_view(mimetype) == "vnd.android.cursor.item/phone_v2") {
        data.bind(4, "+" + value);
      } else {
        // reset() keeps the bindings, so without this NULL the e-mail row would repeat the phone
        // row's data4.
        data.bind(4);
      }
      data.exec();
      data.reset();
    }
  }
  db.exec("UPDATE sync_state SET value = '" + std::to_string(count) +
          "' WHERE key = 'change_counter'");
  transaction.commit();
}

}  // namespace kinroll::testing
