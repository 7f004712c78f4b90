#pragma once
// One change a writer makes, sent either as a single D-Bus call or as one operation of an
// ApplyBatch, and the ids the daemon's answer hands back.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bus_client.hpp"
#include "platform/bus_writer.hpp"

namespace kinroll::soak {

inline constexpr const char* kPhoneMime = "vnd.android.cursor.item/phone_v2";
inline constexpr const char* kNoteMime = "vnd.android.cursor.item/note";

enum class ChangeKind { InsertRaw, UpdateRaw, DeleteRaw, AddData, UpdateData, DeleteData };

struct ContactChange {
  ChangeKind kind = ChangeKind::InsertRaw;
  // The raw contact (UpdateRaw, DeleteRaw, AddData) or the data row (UpdateData, DeleteData).
  std::int64_t target = 0;
  // AddData in a batch: the raw contact the batch's first operation creates ("@0").
  bool on_new_raw = false;
  std::string mimetype;  // AddData
  std::string field;     // the one field written: display_name, number or note
  std::string value;
};

// "InsertRawContact", "AddData", ...
const char* method_name(ChangeKind kind);

// A call of `member` on the daemon's object, to fill with arguments.
platform::MessagePtr contacts_call(testing::BusClient& client, const char* member);

// The call carrying `change` alone.
platform::MessagePtr single_call(testing::BusClient& client, const ContactChange& change);
// The ApplyBatch call carrying `changes` in order.
platform::MessagePtr batch_call(testing::BusClient& client, std::span<const ContactChange> changes);

// The id a single InsertRawContact or AddData created; nothing for the other methods. Throws
// when the reply is not shaped as the method's.
std::optional<std::int64_t> created_by_call(ChangeKind kind,
                                            const testing::BusClient::Reply& reply);
// Per operation of an ApplyBatch reply: the id it created, or nothing for "ok". Throws when
// the reply is not shaped as ApplyBatch's.
std::vector<std::optional<std::int64_t>> created_by_batch(const testing::BusClient::Reply& reply);

}  // namespace kinroll::soak
