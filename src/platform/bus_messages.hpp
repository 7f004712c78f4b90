#pragma once
// Building the messages a service and a client send: calls, signals, method returns and
// error replies. Failures throw BusError.

#include <exception>
#include <string>

#include "platform/bus_error.hpp"
#include "platform/bus_handles.hpp"
#include "platform/bus_writer.hpp"

namespace kinroll::platform {

MessagePtr new_method_call(sd_bus* bus, const char* destination, const char* path,
                           const char* interface, const char* member);
MessagePtr new_signal(sd_bus* bus, const char* path, const char* interface, const char* member);

// An empty method return for `call`.
MessagePtr new_method_return(sd_bus_message* call);

// A method return for `call` carrying `values` in order.
template <class... Values>
MessagePtr make_method_return(sd_bus_message* call, const Values&... values) {
  MessagePtr reply = new_method_return(call);
  MessageWriter writer(reply.get());
  (writer.append(values), ...);
  return reply;
}

// An error reply for `call` with the error `name` and a single string `message`.
MessagePtr new_error_reply(sd_bus_message* call, const char* name, const std::string& message);

// The error carried by an error reply.
ErrorReply error_of(sd_bus_message* reply);

// The error reply for a failure that ended a method body:
//   ErrorReply   its name and message;
//   BusError     the library's error name for the errno, and the error's text;
//   other        org.freedesktop.DBus.Error.Failed with the error chain on one line.
// Never throws; a reply that cannot be built is logged and null.
MessagePtr error_reply_for(sd_bus_message* call, const std::exception_ptr& error) noexcept;

}  // namespace kinroll::platform
