/*
 * Reads the change counter and the contacts that are not deleted through a read-only connection.
 * The two come from separate statements, so this has to run before the first writer starts, or
 * they may not belong together.
 */
#include "starting_book.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <stdexcept>

namespace kinroll::soak {

StartingBook read_starting_book(const std::filesystem::path& database) {
  SQLite::Database db(database.string(), SQLite::OPEN_READONLY);
  StartingBook book;
  book.counter =
      db.execAndGet("SELECT CAST( value AS INTEGER ) FROM sync_state WHERE key = 'change_counter'")
          .getInt64();
  // The subquery takes the phone row with the lowest id, so a raw contact yields one result row
  // however many numbers it has. The LEFT JOIN keeps contacts without a phone row, which lets the
  // check below report them instead of dropping them unnoticed.
  SQLite::Statement query(
      db,
      "SELECT r._id, r.contact_id, r.version, c.display_name, r.carddav_uid, d._id, d.data1 "
      "FROM raw_contacts r JOIN contacts c ON c._id = r.contact_id "
      "LEFT JOIN data d ON d._id = ( SELECT MIN( _id ) FROM data WHERE raw_contact_id = r._id "
      "AND mimetype = 'vnd.android.cursor.item/phone_v2' ) "
      "WHERE r.deleted = 0 ORDER BY r._id");
  while (query.executeStep()) {
    BookContact contact;
    contact.raw_contact_id = query.getColumn(0).getInt64();
    contact.contact_id = query.getColumn(1).getInt64();
    contact.version = query.getColumn(2).getInt64();
    contact.display_name = query.getColumn(3).getString();
    if (query.getColumn(4).isNull() || query.getColumn(5).isNull()) {
      throw std::runtime_error("starting contact " + std::to_string(contact.raw_contact_id) +
                               " has no CardDAV uid or no phone row");
    }
    contact.uid = query.getColumn(4).getString();
    contact.phone_row_id = query.getColumn(5).getInt64();
    contact.number = query.getColumn(6).getString();
    book.contacts.push_back(std::move(contact));
  }
  if (book.contacts.empty()) throw std::runtime_error("the starting book is empty");
  return book;
}

}  // namespace kinroll::soak
