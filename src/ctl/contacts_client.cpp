/*
 * Turns client calls into D-Bus method calls on the session bus and reads the replies back into
 * plain structs. new_call builds a message, a MessageWriter appends the arguments, call sends it
 * and waits, and a MessageReader takes the reply apart in the order of its signature. An
 * unreachable daemon surfaces as CtlError, other named D-Bus errors as ErrorReply. A batch can
 * also go out without blocking: send_batch queues it, pump may move it along, and finish_batch
 * collects the reply that the batch_answered callback left in answer_. These share in_flight_ and
 * answer_, so send_batch has to come first.
 */
#include "ctl/contacts_client.hpp"

#include <string_view>

#include "ctl/ctl_error.hpp"
#include "dbus/codec.hpp"
#include "platform/bus_error.hpp"
#include "platform/bus_messages.hpp"
#include "platform/bus_open.hpp"
#include "platform/bus_reader.hpp"
#include "platform/bus_writer.hpp"

namespace kinroll::ctl {
namespace {

// Serves both as the bus name and as the interface name, see new_call.
constexpr const char* kService = "org.quorvel.Contacts1";
constexpr const char* kPath = "/org/quorvel/Contacts1";
// A batch of thousands of rows may wait behind other writers and then take its time.
constexpr std::uint64_t kBatchTimeoutUsec = 300'000'000;

// Continues an error text after "; ", so it begins in lower case and has no final stop.
constexpr const char* kStartHint =
    "start it with `systemctl --user start kinroll.service`, or run `kinroll` in another "
    "terminal";

bool is_unreachable(std::string_view name) {
  return name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
         name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
         name == "org.freedesktop.DBus.Error.NoReply" ||
         name.starts_with("org.freedesktop.DBus.Error.Spawn.") ||
         name == "org.freedesktop.DBus.Error.Disconnected";
}

// A failed call: a daemon that cannot be reached says how to start it; any other error is the
// daemon's (or the bus's) answer.
[[noreturn]] void throw_call_error(const std::string& name, const std::string& text) {
  if (is_unreachable(name)) {
    throw CtlError("the contacts daemon (org.quorvel.Contacts1) is not reachable: " + text + "; " +
                   kStartHint);
  }
  throw platform::ErrorReply(name, text);
}

}  // namespace

ContactsClient ContactsClient::connect() {
  try {
    return ContactsClient(platform::open_user_bus());
  } catch (const platform::BusError& error) {
    // A missing session bus is something the user can mend, so the bus error is reworded as a
    // CtlError with advice.
    throw CtlError(std::string("cannot connect to the session bus: ") + error.what() +
                   "; run kinrollctl inside your desktop session (DBUS_SESSION_BUS_ADDRESS "
                   "must name the session bus)");
  }
}

platform::MessagePtr ContactsClient::new_call(const char* member) {
  return platform::new_method_call(bus_.get(), kService, kPath, kService, member);
}

// A timeout of 0, the default, leaves sd-bus to apply its own default method call timeout.
platform::MessagePtr ContactsClient::call(const platform::MessagePtr& message,
                                          std::uint64_t timeout_usec) {
  platform::ScopedBusError error;
  sd_bus_message* raw_reply = nullptr;
  const int result = sd_bus_call(bus_.get(), message.get(), timeout_usec, error.get(), &raw_reply);
  // Adopted before the result is looked at, so the reply is released on every way out.
  auto reply = platform::MessagePtr::adopt(raw_reply);
  if (result >= 0) return reply;
  // A named error, from the peer or from sd-bus itself, is sorted by its name in throw_call_error.
  // Its message may be null and is then passed on as empty text.
  if (sd_bus_error_is_set(error.get())) {
    throw_call_error(error.get()->name, error.get()->message ? error.get()->message : "");
  }
  // Without a named error only sd-bus's negative errno is left; BusError is given the positive
  // value.
  throw CtlError(std::string("calling the contacts daemon failed: ") +
                 platform::BusError(-result).what() + "; " + kStartHint);
}

bool ContactsClient::daemon_running() {
  // The question goes to the bus itself and not to kService, because a call addressed to the
  // daemon could activate it and so change the answer.
  auto message =
      platform::new_method_call(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "NameHasOwner");
  platform::MessageWriter(message.get()).append(kService);
  auto reply = call(message);
  return platform::MessageReader(reply.get()).read<bool>();
}

std::vector<ContactEntry> ContactsClient::query_contacts_full(const std::string& filter) {
  auto message = new_call("QueryContactsFull");
  platform::MessageWriter(message.get()).append(filter);
  auto reply = call(message);
  platform::MessageReader reader(reply.get());
  std::vector<ContactEntry> entries;
  (void)reader.enter_array("(ussbsis)");
  // enter_struct returns false at the end of the array, which ends the loop. The fields must be
  // read in the order of "ussbsis", and those that ContactEntry does not keep still have to be
  // read to reach the next one.
  while (reader.enter_struct("ussbsis")) {
    ContactEntry entry;
    entry.contact_id = reader.read<std::uint32_t>();
    entry.display_name = reader.read_string();
    (void)reader.read_string();  // photo URI
    (void)reader.read<bool>();   // starred
    entry.phone_number = reader.read_string();
    entry.phone_type = reader.read<std::int32_t>();
    entry.phone_label = reader.read_string();
    // Leaves the struct; without this the next enter_struct would not stand at the following array
    // element.
    reader.exit();
    entries.push_back(std::move(entry));
  }
  reader.exit();
  return entries;
}

std::vector<std::uint32_t> ContactsClient::search_by_phone_number(const std::string& number) {
  auto message = new_call("SearchByPhoneNumber");
  platform::MessageWriter(message.get()).append(number);
  auto reply = call(message);
  platform::MessageReader reader(reply.get());
  std::vector<std::uint32_t> ids;
  (void)reader.enter_array("u");
  while (!reader.at_end()) ids.push_back(reader.read<std::uint32_t>());
  reader.exit();
  return ids;
}

phone::RegionChoice ContactsClient::phone_region() {
  auto reply = call(new_call("GetPhoneRegion"));
  platform::MessageReader reader(reply.get());
  phone::RegionChoice choice;
  // The reply holds two bare strings, region first, with no struct around them to enter.
  choice.region = reader.read_string();
  choice.source = reader.read_string();
  return choice;
}

RawContactInfo ContactsClient::get_raw_contact(std::uint32_t id) {
  auto message = new_call("GetRawContact");
  platform::MessageWriter(message.get()).append(id);
  auto reply = call(message);
  platform::MessageReader reader(reply.get());
  RawContactInfo raw;
  (void)reader.enter_struct("uussssuxx");
  // The order of these reads is the wire order "uussssuxx"; id and contact_id have the same type,
  // so swapping them would go unnoticed by the signature.
  raw.id = reader.read<std::uint32_t>();
  raw.contact_id = reader.read<std::uint32_t>();
  raw.account_name = reader.read_string();
  raw.account_type = reader.read_string();
  raw.display_name = reader.read_string();
  raw.sourceid = reader.read_string();
  raw.version = reader.read<std::uint32_t>();
  raw.created_at = reader.read<std::int64_t>();
  raw.updated_at = reader.read<std::int64_t>();
  reader.exit();
  return raw;
}

RawContactInfo ContactsClient::get_existing(std::uint32_t id) {
  try {
    return get_raw_contact(id);
  } catch (const platform::ErrorReply& error) {
    // Only the missing row is reworded. Other error replies go on unchanged, and a CtlError from
    // call is not caught here at all.
    if (error.name() == kNotFoundError) throw no_such_contact(id);
    throw;
  }
}

void ContactsClient::start_daemon() {
  // Any method call to the service name makes the bus activate it; Ping of the standard Peer
  // interface does so without touching contacts. The reply carries nothing, and a failed start
  // throws from call.
  call(platform::new_method_call(bus_.get(), kService, kPath, "org.freedesktop.DBus.Peer", "Ping"));
}

std::vector<DataRowInfo> ContactsClient::query_data(std::uint32_t raw_contact_id,
                                                    const std::string& mimetype) {
  auto message = new_call("QueryData");
  platform::MessageWriter(message.get()).append(raw_contact_id).append(mimetype);
  auto reply = call(message);
  platform::MessageReader reader(reply.get());
  std::vector<DataRowInfo> rows;
  (void)reader.enter_array("(usua{sv}bbu)");
  while (reader.enter_struct("usua{sv}bbu")) {
    DataRowInfo row;
    row.id = reader.read<std::uint32_t>();
    row.mimetype = reader.read_string();
    row.raw_contact_id = reader.read<std::uint32_t>();
    // Consumes the whole a{sv} element, leaving the reader at the two flags that follow it.
    row.fields = dbus::decode_field_map(reader);
    row.is_primary = reader.read<bool>();
    row.is_super_primary = reader.read<bool>();
    (void)reader.read<std::uint32_t>();  // data_version
    reader.exit();
    rows.push_back(std::move(row));
  }
  reader.exit();
  return rows;
}

std::uint32_t ContactsClient::insert_raw_contact(
    const std::vector<std::pair<std::string, std::string>>& fields) {
  auto message = new_call("InsertRawContact");
  platform::MessageWriter writer(message.get());
  writer.open_array("{sv}");
  // Each value travels as a string variant, in the order of `fields`; a key given twice is sent
  // twice.
  for (const auto& [key, value] : fields) {
    writer.open_dict_entry("sv").append(key).append_variant("s", value).close();
  }
  writer.close();
  auto reply = call(message);
  return platform::MessageReader(reply.get()).read<std::uint32_t>();
}

void ContactsClient::delete_raw_contact(std::uint32_t id) {
  auto message = new_call("DeleteRawContact");
  platform::MessageWriter(message.get()).append(id);
  call(message);
}

// Builds the complete ApplyBatch message without sending it; apply_batch and send_batch share it.
// A value that cannot be encoded throws here, and the half-built message is dropped.
platform::MessagePtr ContactsClient::batch_call(std::span<const BatchOp> ops) {
  auto message = new_call("ApplyBatch");
  platform::MessageWriter writer(message.get());
  writer.open_array("(ssa{sv})");
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const auto& op = ops[i];
    try {
      writer.open_struct("ssa{sv}").append(op.kind).append(op.target).open_array("{sv}");
      for (const auto& [key, value] : op.args) {
        writer.open_dict_entry("sv").append(key);
        dbus::encode_field_value(writer, value);
        writer.close();
      }
      // The first close ends the argument array, the second the operation's struct.
      writer.close().close();
    } catch (const platform::BusError& error) {
      // Named like the daemon names a failed operation, so the caller can tell which card.
      throw platform::BusError(
          error.error(), "operation #" + std::to_string(i) + " (" + op.kind + "): " + error.what());
    }
  }
  writer.close();
  return message;
}

namespace {

// The ids of the created rows in an ApplyBatch reply, 0 for the other operations.
std::vector<std::uint32_t> created_ids(sd_bus_message* reply) {
  platform::MessageReader reader(reply);
  std::vector<std::uint32_t> ids;
  (void)reader.enter_array("(sa{sv})");
  while (reader.enter_struct("sa{sv}")) {
    // Each result is a kind and a map. Only kind "id" with a "id" entry of type u yields a number:
    // ("id", {"id": 7}) gives 7, any other kind gives 0.
    const bool has_id = reader.read_string() == "id";
    std::uint32_t id = 0;
    (void)reader.enter_array("{sv}");
    while (reader.enter_dict_entry("sv")) {
      const bool id_key = reader.read_string() == "id";
      if (has_id && id_key && reader.enter_variant("u")) {
        id = reader.read<std::uint32_t>();
        reader.exit();
      } else {
        // The value has to be passed over even when it is not wanted, or the exit below would
        // leave a dict entry with unread content.
        reader.skip();
      }
      reader.exit();
    }
    reader.exit();
    reader.exit();
    // Pushed for each result, 0 included, so that position i in the list belongs to operation i of
    // the batch.
    ids.push_back(id);
  }
  reader.exit();
  return ids;
}

}  // namespace

std::vector<std::uint32_t> ContactsClient::apply_batch(std::span<const BatchOp> ops) {
  auto reply = call(batch_call(ops), kBatchTimeoutUsec);
  return created_ids(reply.get());
}

// Called by sd-bus from within sd_bus_process, for an error reply or a timeout as well as for
// success. The reply is only lent for the callback, so a reference of our own is taken; telling
// errors apart is left to finish_batch.
int ContactsClient::batch_answered(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  static_cast<ContactsClient*>(userdata)->answer_ = platform::MessagePtr::ref(reply);
  return 1;
}

void ContactsClient::send_batch(std::span<const BatchOp> ops) {
  // Built before any state changes, so a BusError from here leaves the client as it was.
  auto message = batch_call(ops);
  // A reply left from an earlier batch would make pump and finish_batch believe this one is
  // already answered.
  answer_.reset();
  sd_bus_slot* slot = nullptr;
  // `this` is handed over as userdata, so the client must stay at the same address until the
  // answer has come or the slot is released.
  const int sent =
      sd_bus_call_async(bus_.get(), &slot, message.get(), batch_answered, this, kBatchTimeoutUsec);
  if (sent < 0) {
    throw CtlError(std::string("sending a batch to the contacts daemon failed: ") +
                   platform::BusError(-sent).what() + "; " + kStartHint);
  }
  // Holding the slot keeps the callback registered; dropping it cancels the pending call.
  in_flight_ = platform::SlotPtr::adopt(slot);
}

void ContactsClient::pump() {
  if (!in_flight_ || answer_) return;
  // sd_bus_process returns a positive number as long as it made progress. Zero or an error ends
  // the loop, and the error check is in finish_batch.
  while (!answer_ && sd_bus_process(bus_.get(), nullptr) > 0) {
  }
}

std::vector<std::uint32_t> ContactsClient::finish_batch() {
  // Needs a batch sent before: nothing but batch_answered sets answer_, and without a call in
  // flight the loop would have nothing to wait for.
  while (!answer_) {
    const int processed = sd_bus_process(bus_.get(), nullptr);
    if (processed < 0) {
      in_flight_.reset();
      throw CtlError(std::string("the connection to the contacts daemon failed: ") +
                     platform::BusError(-processed).what() + "; " + kStartHint);
    }
    // Sleeps only when there was nothing to process. The wait has no limit of its own, but sd-bus
    // wakes for the timeout of the pending call, which then arrives as an error reply.
    if (processed == 0 && !answer_) sd_bus_wait(bus_.get(), UINT64_MAX);
  }
  in_flight_.reset();
  // Moving the reply out empties answer_, also when the error below is thrown, so the next
  // send_batch starts afresh.
  auto reply = std::move(answer_);
  if (sd_bus_message_is_method_error(reply.get(), nullptr)) {
    const auto* error = sd_bus_message_get_error(reply.get());
    throw_call_error(error && error->name ? error->name : "",
                     error && error->message ? error->message : "");
  }
  return created_ids(reply.get());
}

}  // namespace kinroll::ctl
