// The reads of the people commands: every searched field of a range of live raw contacts in two
// statements of one snapshot, walked side by side in raw contact order.

#include <sqlite3.h>

#include <string>

#include "ctl/book_view.hpp"
#include "model/data_fields.hpp"
#include "platform/decimal.hpp"

namespace kinroll::ctl {
namespace {

constexpr std::int64_t kSearchMapBytes = std::int64_t{1} << 30;

std::string_view column_text(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}

bool column_is_null(sqlite3_stmt* statement, int column) {
  return sqlite3_column_type(statement, column) == SQLITE_NULL;
}

std::int64_t column_int(sqlite3_stmt* statement, int column) {
  return sqlite3_column_int64(statement, column);
}

void append_searchable(std::string& searchable, std::string_view field) {
  if (field.empty()) return;
  searchable += field;
  searchable += '\n';
}

// `at`: the column of data1; data2 (type) and data3 (label) follow it, is_primary and
// is_super_primary are `flags` and the one after.
TypedValue typed_row_value(sqlite3_stmt* rows, int at, int flags) {
  TypedValue value;
  value.value = column_text(rows, at);
  if (!column_is_null(rows, at + 1)) value.type = platform::parse_i32(column_text(rows, at + 1));
  value.label = column_text(rows, at + 2);
  value.is_primary = column_int(rows, flags) != 0;
  value.is_super_primary = column_int(rows, flags + 1) != 0;
  return value;
}

// Adds what a search reads of one data row (columns: raw contact id, mimetype, data1..data9,
// is_primary, is_super_primary).
void add_searched_row(PersonRecord& person, sqlite3_stmt* rows) {
  const auto mimetype = column_text(rows, 1);
  if (mimetype == model::kMimeName) {
    // display_name, given, family, prefix, middle, suffix, the three phonetic parts
    for (int column = 2; column <= 10; ++column) {
      append_searchable(person.searchable, column_text(rows, column));
    }
  } else if (mimetype == model::kMimeNickname) {
    append_searchable(person.searchable, column_text(rows, 2));
  } else if (mimetype == model::kMimeOrganization) {
    append_searchable(person.searchable, column_text(rows, 2));  // company
    append_searchable(person.searchable, column_text(rows, 6));  // department
  } else if (mimetype == model::kMimeEmail) {
    append_searchable(person.searchable, column_text(rows, 2));
    person.emails.push_back(typed_row_value(rows, 2, 11));
  } else if (mimetype == model::kMimePhone) {
    person.phones.push_back(typed_row_value(rows, 2, 11));
  }
}

}  // namespace

int primacy(const TypedValue& value) {
  return value.is_super_primary ? 2 : value.is_primary ? 1 : 0;
}

const TypedValue* main_value(const std::vector<TypedValue>& values) {
  const TypedValue* chosen = nullptr;
  for (const auto& value : values) {
    if (value.value.empty()) continue;
    if (!chosen || primacy(value) > primacy(*chosen)) chosen = &value;
  }
  return chosen;
}

std::unordered_map<std::int64_t, std::vector<TypedValue>> BookView::live_emails() {
  std::unordered_map<std::int64_t, std::vector<TypedValue>> emails;
  auto rows = conn_.prepare_raw(
      "SELECT d.raw_contact_id, d.data1, d.data2, d.data3, d.is_primary, d.is_super_primary"
      " FROM data d JOIN raw_contacts r ON r._id = d.raw_contact_id WHERE r.deleted = 0"
      " AND d.mimetype = '" +
      std::string(model::kMimeEmail) + "' ORDER BY d._id");
  while (rows.step())
    emails[column_int(rows.get(), 0)].push_back(typed_row_value(rows.get(), 1, 4));
  return emails;
}

std::optional<std::pair<std::int64_t, std::int64_t>> BookView::raw_id_span() {
  // Without a condition SQLite reads the two ends of the table's tree, not the whole table.
  auto statement = conn_.prepare("SELECT min(_id), max(_id) FROM raw_contacts");
  if (!statement->executeStep() || statement->getColumn(0).isNull()) return std::nullopt;
  return std::pair{statement->getColumn(0).getInt64(), statement->getColumn(1).getInt64()};
}

void BookView::visit_people(std::int64_t first, std::int64_t last,
                            const std::function<void(const PersonRecord&)>& visit) {
  // Pages read in place instead of copied into the connection's cache: a search reads most of
  // the book once.
  conn_.exec(("PRAGMA mmap_size = " + std::to_string(kSearchMapBytes)).c_str());
  ReadScope scope(*this);
  auto people = conn_.prepare_raw(
      "SELECT r._id, r.contact_id, c.display_name FROM raw_contacts r JOIN contacts c"
      " ON c._id = r.contact_id WHERE r.deleted = 0 AND r._id BETWEEN ?1 AND ?2 ORDER BY r._id");
  // The unary plus keeps the planner on the raw contact index: rows of the range, in order.
  auto rows = conn_.prepare_raw(
      "SELECT d.raw_contact_id, d.mimetype, d.data1, d.data2, d.data3, d.data4, d.data5, d.data6,"
      " d.data7, d.data8, d.data9, d.is_primary, d.is_super_primary FROM data d"
      " WHERE d.raw_contact_id BETWEEN ?1 AND ?2 AND +d.mimetype IN ('" +
      std::string(model::kMimeName) + "', '" + std::string(model::kMimeNickname) + "', '" +
      std::string(model::kMimeOrganization) + "', '" + std::string(model::kMimeEmail) + "', '" +
      std::string(model::kMimePhone) + "') ORDER BY d.raw_contact_id, d._id");
  for (auto* statement : {&people, &rows}) {
    statement->bind(1, first);
    statement->bind(2, last);
  }
  PersonRecord person;
  bool row_waiting = rows.step();
  while (people.step()) {
    person.raw_id = column_int(people.get(), 0);
    person.contact_id = column_int(people.get(), 1);
    person.display_name = column_text(people.get(), 2);
    person.searchable.clear();
    person.emails.clear();
    person.phones.clear();
    append_searchable(person.searchable, person.display_name);
    // Rows of deleted raw contacts in the range are passed over.
    while (row_waiting && column_int(rows.get(), 0) < person.raw_id) row_waiting = rows.step();
    while (row_waiting && column_int(rows.get(), 0) == person.raw_id) {
      add_searched_row(person, rows.get());
      row_waiting = rows.step();
    }
    visit(person);
  }
}

}  // namespace kinroll::ctl
