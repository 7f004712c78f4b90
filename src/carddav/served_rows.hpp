#pragma once
// The data rows of one contact as the vCard writer reads them, filled straight from SQLite rows
// and kept compact: every column's bytes in one buffer, a row as offsets into it. A whole book
// of contacts is read before any of them is written, and a row of separate strings (hundreds of
// bytes each even when empty, an allocation per long text) made reading it cost more than
// writing it.

#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vcard/vcard_serialize.hpp"

namespace kinroll::carddav {

// The rows of one contact, as read.
class ContactDataRows {
 public:
  std::size_t size() const noexcept { return rows_.size(); }
  bool empty() const noexcept { return rows_.empty(); }
  // The rows as the vCard writer reads them, into `out` (cleared first); valid while this
  // object lives unchanged.
  void views(std::vector<vcard::RowView>& out) const;

 private:
  friend class ServedRows;
  // mimetype, data1 .. data10 and data15, in this order, one after another in `bytes_`.
  static constexpr std::size_t kFields = 12;
  struct Row {
    std::int64_t id = 0;
    // Where each field ends; the first starts where the row before ends (at 0 for the first).
    std::array<std::size_t, kFields> ends{};
    bool is_primary = false;
    bool is_super_primary = false;
  };
  std::string bytes_;
  std::vector<Row> rows_;
};

// Reads rows one after another. The buffers are kept from one clear() to the next; take() hands
// out a copy of the exact size.
class ServedRows {
 public:
  void clear() noexcept;
  // Appends the row the statement stands on, whose columns are: _id, raw_contact_id, mimetype,
  // data1 to data10, data15, is_primary, is_super_primary.
  void add_from(sqlite3_stmt* statement);
  // The rows added since the last clear(), as they are.
  const ContactDataRows& read() const noexcept { return rows_; }
  // The rows added since the last clear(); the buffer keeps its room.
  ContactDataRows take() const;

 private:
  ContactDataRows rows_;
};

}  // namespace kinroll::carddav
