#include "db/contact_queries.hpp"

#include <algorithm>

#include "db/column_io.hpp"
#include "db/store_error.hpp"
#include "platform/decimal.hpp"

// Shared by the statements below: the contact columns, and the condition that keeps an
// aggregate visible while one of its raw contacts is live.
#define KINROLL_CONTACT_COLUMNS                                                                   \
  "_id, display_name, photo_id, times_contacted, last_time_contacted, starred, custom_ringtone, " \
  "send_to_voicemail, created_at, updated_at"
#define KINROLL_VISIBLE \
  "EXISTS ( SELECT 1 FROM raw_contacts r WHERE r.contact_id = contacts._id AND r.deleted = 0 )"

namespace kinroll::db::contact_queries {

namespace {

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

std::string like_pattern(const std::string& filter) {
  return "%" + filter + "%";
}

}  // namespace

ContactSummary get_contact(Connection& conn, std::int64_t id) {
  auto query = conn.prepare("SELECT " KINROLL_CONTACT_COLUMNS
                            " FROM contacts WHERE _id = ?1 AND " KINROLL_VISIBLE);
  query->bind(1, id);
  if (!query->executeStep()) throw StoreError::not_found();
  return read_summary(*query);
}

std::vector<ContactSummary> query_contacts(Connection& conn, const std::string& filter) {
  auto query = conn.prepare("SELECT " KINROLL_CONTACT_COLUMNS
                            " FROM contacts WHERE COALESCE( display_name, '' ) LIKE ?1 COLLATE "
                            "NOCASE AND " KINROLL_VISIBLE " ORDER BY display_name COLLATE NOCASE");
  query->bind(1, like_pattern(filter));
  std::vector<ContactSummary> rows;
  while (query->executeStep()) rows.push_back(read_summary(*query));
  return rows;
}

std::vector<ContactWithPhone> query_contacts_full(Connection& conn, const std::string& filter) {
  // The list and the phones are read by two statements that see one state of the database.
  ReadSnapshot snapshot(conn);

  std::vector<ContactWithPhone> rows;
  {
    auto query = conn.prepare(
        "SELECT _id, display_name, photo_id, starred FROM contacts "
        "WHERE COALESCE( display_name, '' ) LIKE ?1 COLLATE NOCASE AND " KINROLL_VISIBLE
        " ORDER BY display_name COLLATE NOCASE");
    query->bind(1, like_pattern(filter));
    while (query->executeStep()) {
      ContactWithPhone row;
      row.id = query->getColumn(0).getInt64();
      row.display_name = optional_text(*query, 1);
      row.photo_id = optional_int64(*query, 2);
      row.starred = query->getColumn(3).getInt64() != 0;
      rows.push_back(std::move(row));
    }
  }

  // The primary phone of a contact: among the phone rows of its live raw contacts, a
  // super-primary row first, then a primary one, then the lowest id. One pass over the phone
  // rows sorted by contact costs far less than a correlated subquery per contact, which builds a
  // temporary b-tree for every contact listed.
  std::vector<std::pair<std::int64_t, std::size_t>> positions;  // (contact id, index in rows)
  positions.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) positions.emplace_back(rows[i].id, i);
  std::sort(positions.begin(), positions.end());

  auto phones = conn.prepare(
      "SELECT r.contact_id, d.data1, d.data2, d.data3 FROM data d "
      "JOIN raw_contacts r ON r._id = d.raw_contact_id "
      "WHERE r.deleted = 0 AND d.mimetype = 'vnd.android.cursor.item/phone_v2' "
      "ORDER BY r.contact_id, d.is_super_primary DESC, d.is_primary DESC, d._id ASC");
  auto next = positions.begin();
  while (next != positions.end() && phones->executeStep()) {
    const auto contact_id = phones->getColumn(0).getInt64();
    while (next != positions.end() && next->first < contact_id) ++next;
    if (next == positions.end() || next->first != contact_id) continue;
    // The first row of each contact is its primary phone; `next` moves on, skipping the rest.
    auto& row = rows[next->second];
    row.phone_number = optional_text(*phones, 1);
    if (const auto type = optional_text(*phones, 2)) row.phone_type = platform::parse_i32(*type);
    row.phone_label = optional_text(*phones, 3);
    ++next;
  }
  return rows;
}

}  // namespace kinroll::db::contact_queries

#undef KINROLL_CONTACT_COLUMNS
#undef KINROLL_VISIBLE
