/*
 * Builds ApplyBatch requests for tests and flattens their replies into text. A value helper
 * captures its argument in a closure, which append_ops runs once the message has reached that
 * argument's dictionary entry, so a test can describe its operations before any message exists. In
 * the other direction, results_of walks the reply and yields one string per result, in a form that
 * id_result and kOk can be compared with.
 */
#pragma once
// ApplyBatch requests written the way a client builds them, and replies read back as lines a
// test can compare.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mimetypes.hpp"
#include "platform/bus_reader.hpp"
#include "platform/bus_writer.hpp"

namespace kinroll::testing::batch {

using Writer = platform::MessageWriter;
using Reader = platform::MessageReader;

using testing::kEmail;
using testing::kPhone;

// Appends one variant.
using Value = std::function<void(Writer&)>;

inline Value text(std::string value) {
  return [value = std::move(value)](Writer& w) { w.append_variant("s", value); };
}
inline Value int32(std::int32_t value) {
  return [value](Writer& w) { w.append_variant("i", value); };
}
inline Value int64(std::int64_t value) {
  return [value](Writer& w) { w.append_variant("x", value); };
}
inline Value bytes(std::vector<std::uint8_t> value) {
  return
      [value = std::move(value)](Writer& w) { w.open_variant("ay").append_bytes(value).close(); };
}
// Writes nothing between the two opens and closes when the list is empty, which still gives a
// valid variant holding an empty array.
inline Value strings(std::vector<std::string> values) {
  return [values = std::move(values)](Writer& w) {
    w.open_variant("as").open_array("s");
    for (const auto& value : values) w.append(value);
    w.close().close();
  };
}

struct Op {
  std::string kind;
  std::string target;
  // Pairs are written in this order and duplicate keys are kept, as a map would not do.
  std::vector<std::pair<std::string, Value>> args{};
};

// The ops argument, a(ssa{sv}).
inline void append_ops(Writer& w, const std::vector<Op>& ops) {
  w.open_array("(ssa{sv})");
  for (const auto& op : ops) {
    w.open_struct("ssa{sv}").append(op.kind).append(op.target).open_array("{sv}");
    for (const auto& [key, value] : op.args) {
      w.open_dict_entry("sv").append(key);
      value(w);
      w.close();
    }
    // The first close ends the argument dictionary, the second the struct; the outer array stays
    // open for the next operation.
    w.close().close();
  }
  w.close();
}

// `count` insert_raw operations without arguments.
inline void append_inserts(Writer& w, std::size_t count) {
  w.open_array("(ssa{sv})");
  for (std::size_t i = 0; i < count; ++i) {
    w.open_struct("ssa{sv}").append("insert_raw").append("").open_array("{sv}").close().close();
  }
  w.close();
}

// The a(sa{sv}) reply, one line per result: "id {id=u:7}" or "ok {}".
inline std::vector<std::string> results_of(sd_bus_message* reply) {
  EXPECT_STREQ(sd_bus_message_get_signature(reply, 1), "a(sa{sv})");
  // Reading starts at the first byte of the body, wherever an earlier reader left the message.
  sd_bus_message_rewind(reply, 1);
  Reader r(reply);
  std::vector<std::string> lines;
  if (!r.enter_array("(sa{sv})")) return lines;
  while (r.enter_struct("sa{sv}")) {
    std::string line(r.read_string());
    line += " {";
    EXPECT_TRUE(r.enter_array("{sv}"));
    bool first = true;
    while (r.enter_dict_entry("sv")) {
      line += (first ? "" : " ") + std::string(r.read_string()) + "=";
      const auto signature = r.variant_signature();
      if (signature == "u") {
        EXPECT_TRUE(r.enter_variant("u"));
        line += "u:" + std::to_string(r.read<std::uint32_t>());
        r.exit();
      } else {
        // Other types show only their signature: an s under the key "name" becomes "name=s:?". The
        // value must still be skipped, or the exit below would leave an entry that is half read.
        line += signature + ":?";
        r.skip();
      }
      r.exit();
      first = false;
    }
    r.exit();
    line += "}";
    r.exit();
    lines.push_back(std::move(line));
  }
  r.exit();
  return lines;
}

inline std::string id_result(std::uint32_t id) {
  return "id {id=u:" + std::to_string(id) + "}";
}
inline const std::string kOk = "ok {}";

}  // namespace kinroll::testing::batch
