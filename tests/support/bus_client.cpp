/*
 * Drives one bus connection from the calling thread, either by blocking on a single call or by
 * gathering messages to look at later. Signals matched by add_match() and answers to send() both
 * go through collect() into one list, in arrival order. The callbacks run while the connection is
 * being processed, which wait_for() does, so a test sends first and waits after.
 */
#include "bus_client.hpp"

#include "platform/bus_error.hpp"
#include "platform/bus_messages.hpp"
#include "platform/bus_open.hpp"

namespace kinroll::testing {

using platform::check_bus;
using platform::MessagePtr;

BusClient::BusClient(const std::string& address) : bus_(platform::open_bus_at(address)) {}

std::string BusClient::unique_name() {
  const char* name = nullptr;
  check_bus(sd_bus_get_unique_name(bus_.get(), &name));
  return name;
}

MessagePtr BusClient::new_call(const char* destination, const char* path, const char* interface,
                               const char* member) {
  return platform::new_method_call(bus_.get(), destination, path, interface, member);
}

BusClient::Reply BusClient::call(const MessagePtr& call, std::chrono::milliseconds timeout) {
  platform::ScopedBusError error;
  sd_bus_message* raw = nullptr;
  const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(timeout);
  const int result = sd_bus_call(bus_.get(), call.get(), static_cast<std::uint64_t>(usec.count()),
                                 error.get(), &raw);
  Reply reply;
  reply.message = MessagePtr::adopt(raw);
  if (result < 0) {
    // ok() looks only at error_name, so a failure without a name needs this filler to count as
    // one.
    reply.error_name = error.get()->name ? error.get()->name : "(no error name)";
    reply.error_message = error.get()->message ? error.get()->message : "";
  }
  return reply;
}

void BusClient::add_match(const std::string& rule) {
  sd_bus_slot* slot = nullptr;
  check_bus(sd_bus_add_match(bus_.get(), &slot, rule.c_str(), &BusClient::collect, this));
  // Keeping the slot keeps the match installed for as long as the client lives.
  matches_.push_back(platform::SlotPtr::adopt(slot));
}

void BusClient::send(const MessagePtr& call, std::chrono::microseconds reply_timeout) {
  // A floating slot: the bus keeps the pending call; the client outlives neither.
  check_bus(sd_bus_call_async(bus_.get(), nullptr, call.get(), &BusClient::collect, this,
                              static_cast<std::uint64_t>(reply_timeout.count())));
}

const std::vector<MessagePtr>& BusClient::wait_for(std::size_t count,
                                                   std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // `count` is a total, since collected messages are not removed: after waiting for 2, one more
  // needs wait_for(3). A count already reached returns at once.
  while (collected_.size() < count) {
    // Handles what is ready before looking at the clock or sleeping, so even a zero timeout picks
    // up waiting messages.
    if (check_bus(sd_bus_process(bus_.get(), nullptr)) > 0) continue;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(left);
    check_bus(sd_bus_wait(bus_.get(), static_cast<std::uint64_t>(usec.count())));
  }
  return collected_;
}

int BusClient::collect(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
  // Takes a reference of its own, because sd-bus drops its one after the callback. Returning 0
  // lets other matches see the message too.
  static_cast<BusClient*>(userdata)->collected_.push_back(MessagePtr::ref(message));
  return 0;
}

std::string describe(sd_bus_message* message) {
  if (!message) return "(none)";
  // Without this early test an error would fall through to the last line and read "message of type
  // 3".
  if (sd_bus_message_is_method_error(message, nullptr)) {
    const sd_bus_error* error = sd_bus_message_get_error(message);
    return std::string("error ") + error->name + ": " + (error->message ? error->message : "");
  }
  uint8_t type = 0;
  sd_bus_message_get_type(message, &type);
  if (type == SD_BUS_MESSAGE_SIGNAL) {
    return std::string("signal ") + sd_bus_message_get_interface(message) + "." +
           sd_bus_message_get_member(message);
  }
  if (type == SD_BUS_MESSAGE_METHOD_RETURN) return "return";
  return "message of type " + std::to_string(type);
}

}  // namespace kinroll::testing
