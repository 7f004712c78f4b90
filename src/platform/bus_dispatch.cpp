// Incoming method calls: one coroutine per call on the strand, and object callbacks that
// answer in place.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cerrno>

#include "platform/bus_registration.hpp"
#include "platform/logging.hpp"

namespace kinroll::platform {

namespace asio = boost::asio;

int BusConnection::on_method_call(sd_bus_message* message, void* userdata, sd_bus_error* error) {
  auto& exported = *static_cast<Registration::Method*>(userdata);
  // sd-bus answers a negative return with the error set here.
  if (exported.owner->refusing_) {
    return sd_bus_error_set(error, SD_BUS_ERROR_NO_SERVER, "the service is shutting down");
  }
  try {
    auto self = exported.owner->shared_from_this();
    auto strand = self->strand_;
    std::optional<WorkCount::Hold> counted;
    if (self->calls_) counted.emplace(self->calls_->hold());
    asio::co_spawn(strand,
                   serve_call(std::move(self), exported.method.body, MessagePtr::ref(message),
                              std::move(counted)),
                   asio::detached);
  } catch (...) {
    // sd-bus answers a negative return with the matching error reply.
    return -ENOMEM;
  }
  return 1;
}

asio::awaitable<void> BusConnection::serve_call(
    std::shared_ptr<BusConnection> self, const MethodBody& body, MessagePtr call,
    std::optional<WorkCount::Hold> /*counted: until the reply is sent*/) {
  MessagePtr reply;
  try {
    auto pending = body(MethodCall(*self, call));
    reply = co_await std::move(pending);
    if (!reply) reply = new_method_return(call.get());
  } catch (...) {
    reply = error_reply_for(call.get(), std::current_exception());
  }
  self->send_reply(call.get(), reply);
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

void BusConnection::send_reply(sd_bus_message* call, const MessagePtr& reply) noexcept {
  if (!reply || sd_bus_message_get_expect_reply(call) == 0) return;
  try {
    send(reply);
  } catch (const std::exception& failure) {
    // The caller may be gone, or the connection; neither is the service's concern.
    logger(kLogMain)->debug("D-Bus reply not sent: {}", failure.what());
  }
}

}  // namespace kinroll::platform
