#pragma once
// The records of one data row: as read back, as created, and as patched.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kinroll::model {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kTextSlots = 14;                            // data1 .. data14
using TextColumns = std::array<std::optional<std::string>, kTextSlots>;  // [0] is data1

// One column of a patch: left unchanged, cleared to NULL, or set to a value.
template <class T>
struct ColumnPatch {
  enum class State { Unchanged, Null, Value };
  State state = State::Unchanged;
  T value{};

  static ColumnPatch unchanged() { return {}; }
  static ColumnPatch null() { return {State::Null, T{}}; }
  static ColumnPatch set(T v) { return {State::Value, std::move(v)}; }
  bool changed() const { return state != State::Unchanged; }
  bool operator==(const ColumnPatch&) const = default;
};

struct DataRow {
  std::int64_t id = 0;
  std::int64_t raw_contact_id = 0;
  std::string mimetype;
  TextColumns data;
  std::optional<Bytes> data15;
  bool is_primary = false;
  bool is_super_primary = false;
  std::int64_t data_version = 0;
  std::array<std::optional<std::string>, 4> sync;  // sync1 .. sync4
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

struct NewDataRow {
  std::int64_t raw_contact_id = 0;
  std::string mimetype;
  TextColumns data;
  std::optional<Bytes> data15;
  bool is_primary = false;
  bool is_super_primary = false;
  bool operator==(const NewDataRow&) const = default;
};

struct DataPatch {
  std::array<ColumnPatch<std::string>, kTextSlots> data;  // data[0] is data1
  ColumnPatch<Bytes> data15;
  std::optional<bool> is_primary;
  std::optional<bool> is_super_primary;
  bool operator==(const DataPatch&) const = default;
};

}  // namespace kinroll::model
