#include "platform/bus_messages.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/error_chain.hpp"
#include "platform/logging.hpp"
#include "platform/quoted.hpp"

namespace kinroll::platform {

namespace {

constexpr const char* kFailed = "org.freedesktop.DBus.Error.Failed";

// Error texts quote client values in short form; this bound keeps any other text from
// taking an error reply past the bus's limits.
constexpr std::size_t kErrorMessageLimit = 64 * 1024;

// The sd_bus_error setters return a negative errno by design (for handlers to pass on), so
// whether they filled the error is what tells success.
MessagePtr reply_with_error(sd_bus_message* call, const sd_bus_error* error) {
  if (!sd_bus_error_is_set(error)) throw BusError(ENOMEM);
  ScopedBusError shortened;
  if (error->message && std::strlen(error->message) > kErrorMessageLimit) {
    sd_bus_error_set(shortened.get(), error->name,
                     excerpt(error->message, kErrorMessageLimit).c_str());
    if (!sd_bus_error_is_set(shortened.get())) throw BusError(ENOMEM);
    error = shortened.get();
  }
  sd_bus_message* raw = nullptr;
  check_bus(sd_bus_message_new_method_error(call, &raw, error));
  return MessagePtr::adopt(raw);
}

MessagePtr build_error_reply(sd_bus_message* call, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ErrorReply& reply) {
    return new_error_reply(call, reply.name().c_str(), reply.what());
  } catch (const BusError& failure) {
    ScopedBusError bus_error;
    sd_bus_error_set_errnof(bus_error.get(), failure.error(), "%s", failure.what());
    return reply_with_error(call, bus_error.get());
  } catch (...) {
    return new_error_reply(call, kFailed, chain_one_line(error));
  }
}

}  // namespace

MessagePtr new_method_call(sd_bus* bus, const char* destination, const char* path,
                           const char* interface, const char* member) {
  sd_bus_message* raw = nullptr;
  check_bus(sd_bus_message_new_method_call(bus, &raw, destination, path, interface, member));
  return MessagePtr::adopt(raw);
}

MessagePtr new_signal(sd_bus* bus, const char* path, const char* interface, const char* member) {
  sd_bus_message* raw = nullptr;
  check_bus(sd_bus_message_new_signal(bus, &raw, path, interface, member));
  return MessagePtr::adopt(raw);
}

MessagePtr new_method_return(sd_bus_message* call) {
  sd_bus_message* raw = nullptr;
  check_bus(sd_bus_message_new_method_return(call, &raw));
  return MessagePtr::adopt(raw);
}

MessagePtr new_error_reply(sd_bus_message* call, const char* name, const std::string& message) {
  ScopedBusError error;
  sd_bus_error_set(error.get(), name, message.c_str());
  return reply_with_error(call, error.get());
}

ErrorReply error_of(sd_bus_message* reply) {
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  if (!error || !error->name) return ErrorReply(kFailed, "not an error reply");
  return ErrorReply(error->name, error->message ? error->message : "");
}

MessagePtr error_reply_for(sd_bus_message* call, const std::exception_ptr& error) noexcept {
  try {
    return build_error_reply(call, error);
  } catch (...) {
    // An unusable error name, or a connection already gone: the generic form may still go.
  }
  try {
    return new_error_reply(call, kFailed, chain_one_line(error));
  } catch (const std::exception& failure) {
    logger(kLogMain)->debug("D-Bus error reply not built: {}", failure.what());
  } catch (...) {
  }
  return {};
}

}  // namespace kinroll::platform
