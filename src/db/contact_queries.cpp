/*
 * Reads aggregated contacts and copies each row into a plain record, so that nothing returned
 * depends on the statement, whose lease ends with the call. The statements share one visibility
 * condition, so a contact whose raw contacts are all deleted is hidden from every read here. The
 * name filter is turned into a LIKE pattern and bound as a parameter, never pasted into the SQL.
 */
#include "db/contact_queries.hpp"

#include "db/column_io.hpp"
#include "db/store_error.hpp"
#include "platform/decimal.hpp"

// Shared by the statements below: the contact columns, and the condition that keeps an
// aggregate visible while one of its raw contacts is live.
#define KINROLL_CONTACT_COLUMNS                                                                   \
  "_id, display_name, photo_id, times_contacted, last_time_contacted, starred, custom_ringtone, " \
  "send_to_voicemail, created_at, updated_at"
// Refers to contacts._id of the enclosing query, so it works only where the table contacts is
// selected from under its own name.
#define KINROLL_VISIBLE \
  "EXISTS ( SELECT 1 FROM raw_contacts r WHERE r.contact_id = contacts._id AND r.deleted = 0 )"

namespace kinroll::db::contact_queries {

namespace {

// Reads by position: the indexes follow the order of KINROLL_CONTACT_COLUMNS, and the two must
// change together.
ContactSummary read_summary(SQLite::Statement& query) {
  ContactSummary row;
  row.id = query.getColumn(0).getInt64();
  row.display_name = optional_text(query, 1);
  row.photo_id = optional_int64(query, 2);
  row.times_contacted = query.getColumn(3).getInt64();
  row.last_time_contacted = optional_int64(query, 4);
  row.starred = query.getColumn(5).getInt64() != 0;
  row.custom_ringtone = optional_text(query, 6);
  row.send_to_voicemail = query.getColumn(7).getInt64() != 0;
  row.created_at = query.getColumn(8).getInt64();
  row.updated_at = query.getColumn(9).getInt64();
  return row;
}

// "ann" becomes "%ann%"; an empty filter becomes "%%", which matches any text and so lists every
// visible contact.
std::string like_pattern(const std::string& filter) {
  return "%" + filter + "%";
}

}  // namespace

ContactSummary get_contact(Connection& conn, std::int64_t id) {
  auto query = conn.prepare("SELECT " KINROLL_CONTACT_COLUMNS
                            " FROM contacts WHERE _id = ?1 AND " KINROLL_VISIBLE);
  query->bind(1, id);
  // A missing id and a hidden contact both give no row, so the caller cannot tell them apart.
  if (!query->executeStep()) throw StoreError::not_found();
  return read_summary(*query);
}

// COALESCE keeps contacts without a name in play: NULL LIKE '%%' is NULL, so without it even an
// empty filter would drop them. They come first in the result, as SQLite sorts NULL before text.
std::vector<ContactSummary> query_contacts(Connection& conn, const std::string& filter) {
  auto query = conn.prepare("SELECT " KINROLL_CONTACT_COLUMNS
                            " FROM contacts WHERE COALESCE( display_name, '' ) LIKE ?1 COLLATE "
                            "NOCASE AND " KINROLL_VISIBLE " ORDER BY display_name COLLATE NOCASE");
  query->bind(1, like_pattern(filter));
  std::vector<ContactSummary> rows;
  while (query->executeStep()) rows.push_back(read_summary(*query));
  return rows;
}

// The subquery picks one data row per contact and the join fetches its columns. With phone rows 4
// (plain), 7 (primary) and 9 (super-primary) it picks 9; without row 9 it picks 7, and with only
// plain rows the lowest id. The LEFT JOIN keeps contacts that have no phone, with the three phone
// columns NULL.
std::vector<ContactWithPhone> query_contacts_full(Connection& conn, const std::string& filter) {
  // The unary plus keeps the planner off idx_data_mimetype in the per-contact subquery: without
  // statistics it would scan every phone row for every contact instead of following the
  // contact's raw contacts to their data rows.
  auto query = conn.prepare(
      "SELECT contacts._id, contacts.display_name, contacts.photo_id, contacts.starred, p.data1, "
      "p.data2, p.data3 FROM contacts LEFT JOIN data p ON p._id = ( SELECT d._id FROM data d "
      "JOIN raw_contacts r ON r._id = d.raw_contact_id WHERE r.contact_id = contacts._id AND "
      "r.deleted = 0 AND +d.mimetype = ?2 ORDER BY d.is_super_primary DESC, d.is_primary DESC, "
      "d._id ASC LIMIT 1 ) WHERE COALESCE( contacts.display_name, '' ) LIKE ?1 COLLATE NOCASE "
      "AND " KINROLL_VISIBLE " ORDER BY contacts.display_name COLLATE NOCASE");
  query->bind(1, like_pattern(filter));
  query->bind(2, "vnd.android.cursor.item/phone_v2");
  std::vector<ContactWithPhone> rows;
  while (query->executeStep()) {
    ContactWithPhone row;
    row.id = query->getColumn(0).getInt64();
    row.display_name = optional_text(*query, 1);
    row.photo_id = optional_int64(*query, 2);
    row.starred = query->getColumn(3).getInt64() != 0;
    row.phone_number = optional_text(*query, 4);
    // Read as text and then parsed, so a value that is no number leaves the type absent instead of
    // turning into 0.
    if (const auto type = optional_text(*query, 5)) row.phone_type = platform::parse_i32(*type);
    row.phone_label = optional_text(*query, 6);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace kinroll::db::contact_queries

#undef KINROLL_CONTACT_COLUMNS
#undef KINROLL_VISIBLE
