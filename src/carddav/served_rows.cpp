#include "carddav/served_rows.hpp"

#include <SQLiteCpp/Exception.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

namespace kinroll::carddav {

namespace {

constexpr int kFirstText = 3;  // data1
constexpr int kTextColumns = 10;
constexpr int kBlob = 13;  // data15

std::string_view bytes_of(sqlite3_stmt* statement, int column) {
  const auto* start = static_cast<const char*>(sqlite3_column_blob(statement, column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
  return start == nullptr ? std::string_view() : std::string_view(start, size);
}

// An empty text is stored as nothing: the vCard writer treats NULL and empty texts alike, and
// this saves asking SQLite for each column's type.
void assign_text(std::optional<std::string>& slot, sqlite3_stmt* statement, int column) {
  const auto text = bytes_of(statement, column);
  if (text.empty()) {
    slot.reset();
    return;
  }
  if (slot) {
    slot->assign(text);
  } else {
    slot.emplace(text);
  }
}

void assign_blob(std::optional<model::Bytes>& slot, sqlite3_stmt* statement, int column) {
  const auto type = sqlite3_column_type(statement, column);
  if (type == SQLITE_NULL) {
    slot.reset();
    return;
  }
  if (type != SQLITE_BLOB)
    throw SQLite::Exception(sqlite3_errstr(SQLITE_MISMATCH), SQLITE_MISMATCH);
  const auto bytes = bytes_of(statement, column);
  if (!slot) slot.emplace();
  slot->assign(bytes.begin(), bytes.end());
}

}  // namespace

std::vector<model::DataRow> ServedRows::take() {
  // Moved into a vector of the exact size: the buffer keeps its room for the next contact,
  // instead of growing again row by row (a DataRow is large, and each growth moves them all).
  std::vector<model::DataRow> out;
  out.reserve(used_);
  std::move(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(used_),
            std::back_inserter(out));
  used_ = 0;
  return out;
}

void ServedRows::add_from(sqlite3_stmt* statement) {
  if (used_ == rows_.size()) rows_.emplace_back();
  auto& row = rows_[used_];
  row.id = sqlite3_column_int64(statement, 0);
  row.raw_contact_id = sqlite3_column_int64(statement, 1);
  row.mimetype.assign(bytes_of(statement, 2));
  for (int slot = 0; slot < kTextColumns; ++slot) {
    assign_text(row.data[static_cast<std::size_t>(slot)], statement, kFirstText + slot);
  }
  assign_blob(row.data15, statement, kBlob);
  row.is_primary = sqlite3_column_int64(statement, 14) != 0;
  row.is_super_primary = sqlite3_column_int64(statement, 15) != 0;
  ++used_;
}

}  // namespace kinroll::carddav
