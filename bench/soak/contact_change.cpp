/*
 * Translates a ContactChange into D-Bus messages and reads the created ids back out of the
 * replies. A change travels either as its own method call or as one operation in an ApplyBatch
 * array; both take their names from one table and their fields from write_fields(). The reading
 * half mirrors this: created_by_call() takes the id of a single reply, created_by_batch() walks a
 * list with one result per operation.
 */
#include "contact_change.hpp"

#include <stdexcept>

#include "dict_entry.hpp"
#include "platform/bus_reader.hpp"

namespace kinroll::soak {

namespace {

using testing::append_entry;

// Per ChangeKind, in its order: the D-Bus method and the ApplyBatch operation kind.
struct KindNames {
  const char* method;
  const char* batch;
};
constexpr KindNames kNames[] = {
    {"InsertRawContact", "insert_raw"}, {"UpdateRawContact", "update_raw"},
    {"DeleteRawContact", "delete_raw"}, {"AddData", "add_data"},
    {"UpdateData", "update_data"},      {"DeleteData", "delete_data"},
};

// The enum value is the index, unchecked, so a new kind needs its row at the same position in the
// table. UpdateData is 4 and finds the fifth row.
const KindNames& names_of(ChangeKind kind) {
  return kNames[static_cast<std::size_t>(kind)];
}

// The a{sv} of a change: mimetype first for a batch's add_data, then the one field.
void write_fields(platform::MessageWriter& writer, const ContactChange& change, bool in_batch) {
  writer.open_array("{sv}");
  if (in_batch && change.kind == ChangeKind::AddData) {
    append_entry(writer, "mimetype", change.mimetype);
  }
  // Deletions have no field and leave the dictionary empty, but a batch operation must still carry
  // it to match its signature.
  if (!change.field.empty()) append_entry(writer, change.field.c_str(), change.value);
  writer.close();
}

bool creates_row(ChangeKind kind) {
  return kind == ChangeKind::InsertRaw || kind == ChangeKind::AddData;
}

}  // namespace

platform::MessagePtr contacts_call(testing::BusClient& client, const char* member) {
  constexpr const char* kService = "org.quorvel.Contacts1";
  return client.new_call(kService, "/org/quorvel/Contacts1", kService, member);
}

const char* method_name(ChangeKind kind) {
  return names_of(kind).method;
}

// Builds the arguments each method expects, in order. An insertion has no target; the others send
// it as a 32-bit unsigned number, so it must fit one.
platform::MessagePtr single_call(testing::BusClient& client, const ContactChange& change) {
  auto call = contacts_call(client, method_name(change.kind));
  platform::MessageWriter writer(call.get());
  const auto target = static_cast<std::uint32_t>(change.target);
  switch (change.kind) {
    case ChangeKind::InsertRaw:
      write_fields(writer, change, false);
      break;
    case ChangeKind::UpdateRaw:
    case ChangeKind::UpdateData:
      writer.append(target);
      write_fields(writer, change, false);
      break;
    case ChangeKind::DeleteRaw:
    case ChangeKind::DeleteData:
      writer.append(target);
      break;
    case ChangeKind::AddData:
      // A single AddData passes the mimetype as an argument of its own, which is why
      // write_fields() is told to leave it out of the dictionary.
      writer.append(target).append(change.mimetype);
      write_fields(writer, change, false);
      break;
  }
  return call;
}

platform::MessagePtr batch_call(testing::BusClient& client,
                                std::span<const ContactChange> changes) {
  auto call = contacts_call(client, "ApplyBatch");
  platform::MessageWriter writer(call.get());
  writer.open_array("(ssa{sv})");
  for (const auto& change : changes) {
    // Targets are text in a batch: empty for an insertion, @0 for the contact inserted first in
    // this batch, otherwise the id in decimal, such as 42.
    const std::string target = change.kind == ChangeKind::InsertRaw ? ""
                               : change.on_new_raw                  ? "@0"
                                                                    : std::to_string(change.target);
    writer.open_struct("ssa{sv}").append(names_of(change.kind).batch).append(target);
    write_fields(writer, change, true);
    writer.close();
  }
  writer.close();
  return call;
}

std::optional<std::int64_t> created_by_call(ChangeKind kind,
                                            const testing::BusClient::Reply& reply) {
  // Returns before touching the message, as the other replies are not expected to hold an id.
  if (!creates_row(kind)) return std::nullopt;
  return platform::MessageReader(reply.message.get()).read<std::uint32_t>();
}

// Keeps one element per result, in reply order, so that position n belongs to operation n. An id
// result of 7 followed by an ok gives 7 and an empty optional.
std::vector<std::optional<std::int64_t>> created_by_batch(const testing::BusClient::Reply& reply) {
  platform::MessageReader reader(reply.message.get());
  if (!reader.enter_array("(sa{sv})"))
    throw std::runtime_error("ApplyBatch replied without a list");
  std::vector<std::optional<std::int64_t>> created;
  while (reader.enter_struct("sa{sv}")) {
    const auto outcome = reader.read_string();
    if (outcome == "id") {
      // Each test enters one level deeper, so their order matters: array, entry, key, variant. The
      // three exits below leave the variant, the entry and the array again.
      if (!reader.enter_array("{sv}") || !reader.enter_dict_entry("sv") ||
          reader.read_string() != "id" || !reader.enter_variant("u")) {
        throw std::runtime_error("an ApplyBatch result without its id");
      }
      created.emplace_back(reader.read<std::uint32_t>());
      reader.exit();
      reader.exit();
      reader.exit();
    } else if (outcome == "ok") {
      // The unread dictionary has to be passed over first, because sd-bus does not leave a struct
      // that still has unread members.
      reader.skip();
      created.emplace_back();
    } else {
      throw std::runtime_error("an ApplyBatch result neither id nor ok");
    }
    reader.exit();
  }
  return created;
}

}  // namespace kinroll::soak
