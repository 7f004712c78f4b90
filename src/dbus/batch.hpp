#pragma once
// ApplyBatch's executor: many changes in one transaction, with back-references to the raw
// contacts created earlier in the same batch, one counter bump and one change_log row per
// touched raw contact.

#include <cstdint>
#include <string>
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
