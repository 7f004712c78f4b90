#pragma once
// The floor the store is measured against: the same SQL statements as the store's single
// writes, prepared once on the same connection through the plain sqlite3 interface, with the
// same deferred transaction per operation.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

namespace bench {

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using RawStatement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

class Floor {
 public:
  explicit Floor(sqlite3* db);

  std::int64_t insert_raw_contact(const std::string& display_name);
  std::int64_t add_data(std::int64_t raw_contact_id, const std::string& number,
                        const std::string& normalized);
  std::int64_t update_data(std::int64_t id, const std::string& data1);
  // The contact list with primary phones through the store's statement, every column read;
  // returns the number of rows.
  std::size_t list_contacts_full();

 private:
  RawStatement prepare(const char* sql);
  void run(sqlite3_stmt* statement);  // steps to the end and resets
  void touch_owners(std::int64_t raw_contact_id, std::int64_t now);
  void record_put(std::int64_t raw_contact_id);
  std::int64_t select_int(sqlite3_stmt* statement, std::int64_t id);

  sqlite3* db_;
  RawStatement begin_, commit_;
  RawStatement insert_contact_, insert_raw_;
  RawStatement live_raw_, insert_data_, touch_raw_, touch_contact_;
  RawStatement data_owner_, update_data1_, contact_of_raw_;
  RawStatement bump_, insert_log_;
  RawStatement list_contacts_full_;
};

}  // namespace bench
