/*
 * Packs a contact's SQLite rows into one byte buffer with end offsets, and cuts that buffer back
 * into views for the vCard writer. add_from appends the fields in a fixed order and views reads
 * them in the same order, so the two must change together.
 */
#include "carddav/served_rows.hpp"

#include <SQLiteCpp/Exception.h>

#include <string_view>

namespace kinroll::carddav {

namespace {

constexpr int kMimetype = 2;
constexpr int kFirstText = 3;  // data1
constexpr int kTextColumns = 10;
constexpr int kBlob = 13;  // data15

std::string_view bytes_of(sqlite3_stmt* statement, int column) {
  // SQLite returns a null pointer for NULL and for a zero-length blob, so both become an empty
  // view. The view is only good until the statement moves on; add_from copies it at once.
  const auto* start = static_cast<const char*>(sqlite3_column_blob(statement, column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
  return start == nullptr ? std::string_view() : std::string_view(start, size);
}

}  // namespace

void ContactDataRows::views(std::vector<vcard::RowView>& out) const {
  out.clear();
  out.reserve(rows_.size());
  std::size_t begin = 0;
  for (const auto& row : rows_) {
    // With ends 5, 8, ... in the first row, field(0) is bytes 0 to 5 and field(1) bytes 5 to 8;
    // equal neighbouring ends give an empty field.
    const auto field = [&](std::size_t k) {
      const auto from = k == 0 ? begin : row.ends[k - 1];
      return std::string_view(bytes_.data() + from, row.ends[k] - from);
    };
    auto& view = out.emplace_back();
    view.id = row.id;
    view.mimetype = field(0);
    for (std::size_t n = 0; n < view.data.size(); ++n) view.data[n] = field(n + 1);
    const auto photo = field(kFields - 1);
    view.data15 = {reinterpret_cast<const std::uint8_t*>(photo.data()), photo.size()};
    view.is_primary = row.is_primary;
    view.is_super_primary = row.is_super_primary;
    begin = row.ends.back();
  }
}

void ServedRows::clear() noexcept {
  rows_.bytes_.clear();
  rows_.rows_.clear();
}

ContactDataRows ServedRows::take() const {
  return rows_;
}

void ServedRows::add_from(sqlite3_stmt* statement) {
  auto& bytes = rows_.bytes_;
  auto& row = rows_.rows_.emplace_back();
  row.id = sqlite3_column_int64(statement, 0);
  bytes.append(bytes_of(statement, kMimetype));
  row.ends[0] = bytes.size();
  for (int slot = 0; slot < kTextColumns; ++slot) {
    bytes.append(bytes_of(statement, kFirstText + slot));
    row.ends[static_cast<std::size_t>(slot) + 1] = bytes.size();
  }
  // SQLite columns may hold any type, so text or a number in data15 is refused instead of being
  // passed on as photo bytes. The type is asked before the value is read, since reading may
  // convert it.
  const auto type = sqlite3_column_type(statement, kBlob);
  if (type != SQLITE_NULL && type != SQLITE_BLOB)
    throw SQLite::Exception(sqlite3_errstr(SQLITE_MISMATCH), SQLITE_MISMATCH);
  bytes.append(bytes_of(statement, kBlob));
  row.ends[ContactDataRows::kFields - 1] = bytes.size();
  row.is_primary = sqlite3_column_int64(statement, 14) != 0;
  row.is_super_primary = sqlite3_column_int64(statement, 15) != 0;
}

}  // namespace kinroll::carddav
