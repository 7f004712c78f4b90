/*
 * Reads, writes and searches data rows, keeping a phone row's normalised number (data4) in step
 * with its number (data1), since the search looks only at data4. Inserts and updates derive data4
 * unless the writer gives one. insert, update and delete_row first find the owning raw contact,
 * then change the row, then touch the owners; insert_row leaves both outer steps to its caller.
 * The steps are separate statements, so they hold together only inside the caller's transaction.
 */
#include "db/data.hpp"

#include <unordered_map>

#include "db/column_io.hpp"
#include "db/store_error.hpp"
#include "model/data_fields.hpp"
#include "phone/phone_numbers.hpp"

namespace kinroll::db::data {

namespace {

// read_row takes these columns by position, so a change in their order or number must be matched
// by its indexes.
constexpr std::string_view kSelectColumns =
    "SELECT _id, raw_contact_id, mimetype, data1, data2, data3, data4, data5, data6, data7, "
    "data8, data9, data10, data11, data12, data13, data14, data15, is_primary, is_super_primary, "
    "data_version, sync1, sync2, sync3, sync4, created_at, updated_at FROM data ";

constexpr int kFirstTextColumn = 3;  // data1
constexpr int kBlobColumn = 17;      // data15

model::DataRow read_row(SQLite::Statement& query) {
  model::DataRow row;
  row.id = query.getColumn(0).getInt64();
  row.raw_contact_id = query.getColumn(1).getInt64();
  row.mimetype = query.getColumn(2).getString();
  for (std::size_t slot = 0; slot < model::kTextSlots; ++slot) {
    row.data[slot] = optional_text(query, kFirstTextColumn + static_cast<int>(slot));
  }
  row.data15 = optional_blob(query, kBlobColumn);
  row.is_primary = query.getColumn(18).getInt64() != 0;
  row.is_super_primary = query.getColumn(19).getInt64() != 0;
  row.data_version = query.getColumn(20).getInt64();
  // The sync columns fill 21 to 24, right before created_at at 25, so row.sync must have four
  // elements.
  for (std::size_t i = 0; i < row.sync.size(); ++i) {
    row.sync[i] = optional_text(query, 21 + static_cast<int>(i));
  }
  row.created_at = query.getColumn(25).getInt64();
  row.updated_at = query.getColumn(26).getInt64();
  return row;
}

constexpr std::size_t kNumberSlot = 0;      // data1: a phone row's number
constexpr std::size_t kNormalizedSlot = 3;  // data4: its normalised number

// A number that normalises to nothing is stored as NULL rather than as an empty string.
std::optional<std::string> normalized_or_null(const Connection& conn, const std::string& number) {
  auto normalized = conn.phone_numbers().normalize(number);
  if (normalized.empty()) return std::nullopt;
  return normalized;
}

// A patch that changes a phone row's number and not its normalised number changes that too;
// nothing when the patch is fine as it is.
std::optional<model::DataPatch> with_normalized_number(const Connection& conn,
                                                       const model::DataPatch& patch) {
  const auto& number = patch.data[kNumberSlot];
  // A data4 the patch sets or clears itself is left as the writer wants it.
  if (!number.changed() || patch.data[kNormalizedSlot].changed()) return std::nullopt;
  model::DataPatch completed = patch;
  auto& normalized = completed.data[kNormalizedSlot];
  const auto value = number.state == model::ColumnPatch<std::string>::State::Value
                         ? normalized_or_null(conn, number.value)
                         : std::nullopt;
  // Clearing the number, or setting one that cannot be normalised, also clears data4; otherwise
  // the search would go on finding the row by its old number.
  normalized = value ? model::ColumnPatch<std::string>::set(*value)
                     : model::ColumnPatch<std::string>::null();
  return completed;
}

std::string concat(std::string_view head, std::string_view tail) {
  std::string text(head);
  text += tail;
  return text;
}

}  // namespace

std::optional<std::string> written_normalized_number(const Connection& conn,
                                                     std::string_view mimetype,
                                                     const model::TextColumns& data) {
  const auto& given = data[kNormalizedSlot];
  // All three cases return the writer's data4 as it is, which is nothing when a row of another
  // type, or a phone without a number, came without one.
  if (given || mimetype != model::kMimePhone || !data[kNumberSlot]) return given;
  return normalized_or_null(conn, *data[kNumberSlot]);
}

// Adds `times` to the version in one statement, so a batch of five rows can count as five changes
// while updated_at is written once. Neither statement checks that it hit a row, so a missing raw
// contact passes silently; callers check the owner beforehand.
void touch_owners(Connection& conn, std::int64_t raw_contact_id, std::int64_t now,
                  std::int64_t times) {
  {
    auto raw = conn.prepare(
        "UPDATE raw_contacts SET version = version + ?3, updated_at = ?2 WHERE _id = ?1");
    raw->bind(1, raw_contact_id);
    raw->bind(2, now);
    raw->bind(3, times);
    raw->exec();
  }
  auto contact = conn.prepare(
      "UPDATE contacts SET updated_at = ?2 "
      "WHERE _id = ( SELECT contact_id FROM raw_contacts WHERE _id = ?1 )");
  contact->bind(1, raw_contact_id);
  contact->bind(2, now);
  contact->exec();
}

void require_live_owner(Connection& conn, std::int64_t raw_contact_id) {
  auto owner = conn.prepare("SELECT _id FROM raw_contacts WHERE _id = ?1 AND deleted = 0");
  owner->bind(1, raw_contact_id);
  if (!owner->executeStep()) throw StoreError::not_found();
}

std::int64_t insert_row(Connection& conn, const model::NewDataRow& fresh, std::int64_t now) {
  std::int64_t id = 0;
  {
    auto statement = conn.prepare(
        "INSERT INTO data( raw_contact_id, mimetype, data1, data2, data3, data4, data5, data6, "
        "data7, data8, data9, data10, data11, data12, data13, data14, data15, is_primary, "
        "is_super_primary, created_at, updated_at ) VALUES( ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
        "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?20 )");
    statement->bind(1, fresh.raw_contact_id);
    statement->bind(2, fresh.mimetype);
    const auto normalized = written_normalized_number(conn, fresh.mimetype, fresh.data);
    for (std::size_t slot = 0; slot < model::kTextSlots; ++slot) {
      // Slots count from 0 and their parameters start at ?3, so data1 (slot 0) goes to ?3 and
      // data4 (slot 3) to ?6. Only data4 may differ from what the caller passed.
      bind_optional(*statement, 3 + static_cast<int>(slot),
                    slot == kNormalizedSlot ? normalized : fresh.data[slot]);
    }
    if (fresh.data15) {
      bind_bytes(*statement, 17, *fresh.data15);
    } else {
      // Binding without a value stores NULL, which keeps an absent data15 apart from an empty one.
      statement->bind(17);
    }
    statement->bind(18, fresh.is_primary ? 1 : 0);
    statement->bind(19, fresh.is_super_primary ? 1 : 0);
    // ?20 stands twice in the SQL, so a new row has equal created_at and updated_at.
    statement->bind(20, now);
    statement->exec();
    // Must be read before anything else inserts on this connection, as SQLite keeps only the
    // latest rowid.
    id = conn.last_insert_rowid();
  }
  return id;
}

std::int64_t insert(Connection& conn, const model::NewDataRow& fresh, std::int64_t now) {
  // Checked first, so that a missing or soft-deleted owner is reported before anything is written.
  require_live_owner(conn, fresh.raw_contact_id);
  const auto id = insert_row(conn, fresh, now);
  touch_owners(conn, fresh.raw_contact_id, now);
  return id;
}

model::DataRow get(Connection& conn, std::int64_t id) {
  // Built once and then constant, which suits prepare(), whose cache never shrinks.
  static const std::string kSql = concat(kSelectColumns, "WHERE _id = ?1");
  auto query = conn.prepare(kSql);
  query->bind(1, id);
  if (!query->executeStep()) throw StoreError::not_found();
  return read_row(*query);
}

std::vector<model::DataRow> list(Connection& conn, std::int64_t raw_contact_id,
                                 const std::optional<std::string>& mimetype) {
  static const std::string kSql = concat(
      kSelectColumns, "WHERE raw_contact_id = ?1 AND ( ?2 IS NULL OR mimetype = ?2 ) ORDER BY _id");
  auto query = conn.prepare(kSql);
  query->bind(1, raw_contact_id);
  // An empty mimetype counts as none: ?2 is then NULL and the first half of the OR lets each of
  // the raw contact's rows through.
  if (mimetype && !mimetype->empty()) {
    query->bind(2, *mimetype);
  } else {
    query->bind(2);
  }
  std::vector<model::DataRow> rows;
  while (query->executeStep()) rows.push_back(read_row(*query));
  return rows;
}

std::int64_t update(Connection& conn, std::int64_t id, const model::DataPatch& given,
                    std::int64_t now) {
  std::int64_t raw_contact_id = 0;
  // Declared at function level because `patch` below may refer to it until the last value is
  // bound.
  std::optional<model::DataPatch> completed;
  {
    auto owner = conn.prepare("SELECT raw_contact_id, mimetype FROM data WHERE _id = ?1");
    owner->bind(1, id);
    if (!owner->executeStep()) throw StoreError::not_found();
    raw_contact_id = owner->getColumn(0).getInt64();
    // The stored mimetype decides, as the patch carries none. For rows of other types data4 is an
    // ordinary column and stays as given.
    if (owner->getColumn(1).getString() == model::kMimePhone) {
      completed = with_normalized_number(conn, given);
    }
  }
  const auto& patch = completed ? *completed : given;

  std::string sql = "UPDATE data SET ";
  // The text depends on which columns change, not on their values, so patches of the same shape
  // share one cached statement. Setting only data1 of a phone row gives "data1 = ?, data4 = ?,
  // data_version = data_version + 1, updated_at = ? WHERE _id = ?", with the number, its
  // normalised form, the time and the id as parameters 1 to 4.
  for (std::size_t slot = 0; slot < model::kTextSlots; ++slot) {
    if (patch.data[slot].changed()) sql += "data" + std::to_string(slot + 1) + " = ?, ";
  }
  if (patch.data15.changed()) sql += "data15 = ?, ";
  if (patch.is_primary) sql += "is_primary = ?, ";
  if (patch.is_super_primary) sql += "is_super_primary = ?, ";
  // These assignments are always present, so the comma after the last optional column is never
  // left dangling and an empty patch still makes valid SQL.
  sql += "data_version = data_version + 1, updated_at = ? WHERE _id = ?";

  {
    auto statement = conn.prepare_built(sql);
    // The plain "?" marks are numbered from left to right, so the binds must follow the same order
    // and the same conditions as the pieces of SQL above. A column added to one side only would
    // shift each value after it.
    int index = 1;
    for (const auto& column : patch.data) {
      if (!column.changed()) continue;
      if (column.state == model::ColumnPatch<std::string>::State::Value) {
        statement->bind(index++, column.value);
      } else {
        // A changed column without a value is being cleared: it still uses up its parameter, bound
        // as NULL.
        statement->bind(index++);
      }
    }
    if (patch.data15.changed()) {
      if (patch.data15.state == model::ColumnPatch<model::Bytes>::State::Value) {
        bind_bytes(*statement, index++, patch.data15.value);
      } else {
        statement->bind(index++);
      }
    }
    if (patch.is_primary) statement->bind(index++, *patch.is_primary ? 1 : 0);
    if (patch.is_super_primary) statement->bind(index++, *patch.is_super_primary ? 1 : 0);
    statement->bind(index++, now);
    statement->bind(index, id);
    // exec() returns the number of changed rows; none means there is no row with this id.
    if (statement->exec() == 0) throw StoreError::not_found();
  }
  touch_owners(conn, raw_contact_id, now);
  return raw_contact_id;
}

std::int64_t delete_row(Connection& conn, std::int64_t id, std::int64_t now) {
  // Looked up before the delete, because the row itself holds the link to its owner. This also
  // raises NotFound for an unknown id, which the DELETE alone would let pass.
  const auto raw_contact_id = raw_contact_id_of(conn, id);
  {
    auto statement = conn.prepare("DELETE FROM data WHERE _id = ?1");
    statement->bind(1, id);
    statement->exec();
  }
  touch_owners(conn, raw_contact_id, now);
  return raw_contact_id;
}

std::int64_t raw_contact_id_of(Connection& conn, std::int64_t id) {
  auto query = conn.prepare("SELECT raw_contact_id FROM data WHERE _id = ?1");
  query->bind(1, id);
  if (!query->executeStep()) throw StoreError::not_found();
  return query->getColumn(0).getInt64();
}

std::string mimetype_of(Connection& conn, std::int64_t id) {
  auto query = conn.prepare("SELECT mimetype FROM data WHERE _id = ?1");
  query->bind(1, id);
  if (!query->executeStep()) throw StoreError::not_found();
  return query->getColumn(0).getString();
}

std::vector<std::int64_t> search_by_phone_number(Connection& conn, std::string_view number) {
  const phone::PhoneQuery query(conn.phone_numbers(), number);
  const auto& tail = query.tail_digits();
  // Without digits the pattern below would be a bare "%" and match every phone row that has a
  // normalised number.
  if (tail.empty()) return {};
  // The candidates: every phone row whose normalised number ends with the searched number's
  // last seven digits, sought in the index of those digits; a shorter number can only be
  // looked for with a pattern, which scans the phone rows' own index.
  auto candidates =
      tail.size() == phone::kTailDigits
          ? conn.prepare(
                "SELECT raw_contact_id, data4 FROM data INDEXED BY idx_data_phone_tail "
                "WHERE mimetype = 'vnd.android.cursor.item/phone_v2' AND substr(data4, -7) = ?1")
          : conn.prepare(
                "SELECT raw_contact_id, data4 FROM data INDEXED BY idx_data_phone_search "
                "WHERE mimetype = 'vnd.android.cursor.item/phone_v2' AND data4 LIKE ?1");
  // A full tail is bound as it is, to be equal to the last seven characters of data4; a shorter
  // one such as "1234" becomes "%1234".
  candidates->bind(1, tail.size() == phone::kTailDigits ? tail : "%" + tail);

  // Each raw contact once, where its first candidate came, with its best match.
  std::vector<std::pair<std::int64_t, phone::Match>> found;
  // Maps a raw contact to its index in `found`, so that a later row of the same contact improves
  // its entry without moving it.
  std::unordered_map<std::int64_t, std::size_t> position;
  bool same = false;
  while (candidates->executeStep()) {
    const auto raw_contact_id = candidates->getColumn(0).getInt64();
    const auto match = query.match(candidates->getColumn(1).getString());
    same = same || match == phone::Match::Same;
    // try_emplace leaves an existing entry alone, and `at` then gives the earlier index. Rows (7,
    // Short), (9, Short), (7, Same) leave `found` as (7, Same), (9, Short); as `same` is now true,
    // only 7 is returned.
    const auto [at, fresh] = position.try_emplace(raw_contact_id, found.size());
    if (fresh) {
      found.emplace_back(raw_contact_id, match);
    } else if (match > found[at->second].second) {
      found[at->second].second = match;
    }
  }
  // A number that only ends another is named only when nothing is the number itself.
  const auto least = same                           ? phone::Match::Same
                     : query.allows_short_matches() ? phone::Match::Short
                                                    : phone::Match::Same;
  std::vector<std::int64_t> ids;
  for (const auto& [raw_contact_id, match] : found) {
    if (match >= least) ids.push_back(raw_contact_id);
  }
  return ids;
}

}  // namespace kinroll::db::data
