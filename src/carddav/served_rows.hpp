#pragma once
// The data rows of one contact as the vCard writer reads them, filled straight from a SQLite
// row. The buffer is kept from one contact to the next, so that a snapshot of thousands of
// contacts reuses the rows' strings instead of allocating them again.

#include <sqlite3.h>

#include <cstddef>
#include <span>
#include <vector>

#include "model/data_row.hpp"

namespace kinroll::carddav {

class ServedRows {
 public:
  void clear() noexcept { used_ = 0; }
  // Appends the row the statement stands on, whose columns are: _id, raw_contact_id, mimetype,
  // data1 to data10, data15, is_primary, is_super_primary. The row's other fields keep whatever
  // an earlier row left; the vCard writer never looks at them.
  void add_from(sqlite3_stmt* statement);
  std::span<const model::DataRow> rows() const noexcept { return {rows_.data(), used_}; }
  // The rows added since the last clear(), moved out; the buffer keeps its room.
  std::vector<model::DataRow> take();

 private:
  std::vector<model::DataRow> rows_;
  std::size_t used_ = 0;
};

}  // namespace kinroll::carddav
