// Incoming method calls: one coroutine per call on the strand, and object callbacks that
// answer in place.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cerrno>
#include <cstring>

#include "platform/bus_registration.hpp"
#include "platform/logging.hpp"

namespace kinroll::platform {

namespace asio = boost::asio;

namespace {

// The body of an error reply: its one string.
std::uint64_t error_body_bytes(sd_bus_message* reply) {
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  return 4 + (error && error->message ? std::strlen(error->message) : 0) + 1;
}

}  // namespace

int BusConnection::on_method_call(sd_bus_message* message, void* userdata, sd_bus_error* error) {
  auto& exported = *static_cast<Registration::Method*>(userdata);
  // sd-bus answers a negative return with the error set here.
  if (exported.owner->refusing_) {
    return sd_bus_error_set(error, SD_BUS_ERROR_NO_SERVER, "the service is shutting down");
  }
  try {
    exported.owner->admit(exported.method.body, MessagePtr::ref(message));
  } catch (...) {
    // sd-bus answers a negative return with the matching error reply.
    return -ENOMEM;
  }
  return 1;
}

void BusConnection::spawn_call(const MethodBody& body, MessagePtr call, std::string client) {
  // Counted from the start until the reply is sent, for a shutdown to let it finish.
  std::optional<WorkCount::Hold> counted;
  if (calls_) counted.emplace(calls_->hold());
  asio::co_spawn(
      strand_,
      serve_call(shared_from_this(), body, std::move(call), std::move(client), std::move(counted)),
      asio::detached);
}

asio::awaitable<void> BusConnection::serve_call(
    std::shared_ptr<BusConnection> self, const MethodBody& body, MessagePtr call,
    std::string client, std::optional<WorkCount::Hold> /*counted: until the reply is sent*/) {
  MessagePtr reply;
  std::uint64_t body_bytes = 0;
  try {
    auto pending = body(MethodCall(*self, call, &body_bytes));
    reply = co_await std::move(pending);
    if (!reply) {
      reply = new_method_return(call.get());
      body_bytes = 0;
    }
  } catch (...) {
    reply = error_reply_for(call.get(), std::current_exception());
    body_bytes = reply ? error_body_bytes(reply.get()) : 0;
  }
  const bool sent = self->send_reply(call.get(), reply);
  if (self->admission_) {
    self->call_finished(client, sent ? kReplyOverheadBytes + body_bytes : 0);
  }
}

int BusConnection::on_object_call(sd_bus_message* message, void* userdata,
                                  sd_bus_error* /*error*/) {
  auto& registration = *static_cast<Registration*>(userdata);
  MessagePtr reply;
  try {
    reply = registration.object_callback(message);
    if (!reply) {
      // The interfaces read the arguments from the start.
      sd_bus_message_rewind(message, 1);
      return 0;
    }
  } catch (...) {
    reply = error_reply_for(message, std::current_exception());
  }
  registration.owner->send_reply(message, reply);
  return 1;
}

bool BusConnection::send_reply(sd_bus_message* call, const MessagePtr& reply) noexcept {
  if (!reply || sd_bus_message_get_expect_reply(call) == 0) return false;
  try {
    send(reply);
    return true;
  } catch (const std::exception& failure) {
    // The caller may be gone, or the connection; neither is the service's concern.
    logger(kLogMain)->debug("D-Bus reply not sent: {}", failure.what());
    return false;
  }
}

}  // namespace kinroll::platform
