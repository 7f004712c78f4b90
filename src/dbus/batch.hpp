#pragma once
// ApplyBatch's executor: many changes in one transaction, with back-references to the raw
// contacts created earlier in the same batch, one counter bump and one change_log row per
// touched raw contact.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/connection.hpp"
#include "dbus/codec.hpp"
#include "platform/bus_reader.hpp"
#include "platform/bus_writer.hpp"

namespace kinroll::dbus {

struct BatchOp {
  std::string kind;
  std::string target;
  DecodedEntries args;
};

// ("id", {"id": id}) for operations that create a row, ("ok", {}) for the others.
struct BatchOpResult {
  bool created = false;
  std::int64_t id = 0;
};

// "@N" as a batch target: the N-th raw contact (counting from 0) that the batch's insert_raw
// operations have created so far.
struct BackReference {
  std::uint64_t index = 0;
  bool operator==(const BackReference&) const = default;
};

// What the target of update_raw, delete_raw and add_data names: a raw contact id, or one that
// the batch created.
using RawContactTarget = std::variant<std::int64_t, BackReference>;

// "@" followed by an unsigned decimal (one optional "+", leading zeros allowed, within 64
// bits) is a back-reference; any other text is a plain id, a signed 64-bit decimal with one
// optional sign. Nothing when malformed (a text beginning with "@" was meant as a
// back-reference).
std::optional<RawContactTarget> parse_raw_contact_target(std::string_view target);

// The id targets of update_data and delete_data: a signed 64-bit decimal with one optional
// sign; nothing otherwise (a back-reference included).
std::optional<std::int64_t> parse_plain_id(std::string_view target);

// Reads the a(ssa{sv}) at the reader's position; value types are checked when applied.
std::vector<BatchOp> decode_batch(platform::MessageReader& reader);

// Applies `ops` in order on the locked connection, all or nothing. Throws ServiceError with
// the operation's index in its message.
std::vector<BatchOpResult> apply_batch(db::Connection& conn, std::vector<BatchOp> ops);

// The same for the a(ssa{sv}) at the reader's position, each operation decoded just before it
// runs, so a big batch is never held decoded in memory as a whole.
std::vector<BatchOpResult> apply_batch(db::Connection& conn, platform::MessageReader& reader);

// Appends the results as a(sa{sv}).
void write_batch_results(platform::MessageWriter& writer,
                         const std::vector<BatchOpResult>& results);

}  // namespace kinroll::dbus
