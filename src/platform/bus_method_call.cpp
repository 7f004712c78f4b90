/*
 * Gives access to a call's message by borrowed pointer or by lease; a null message_ marks it as
 * leased out, and both methods then throw.
 */
#include <stdexcept>

#include "platform/bus_interface.hpp"

namespace kinroll::platform {

sd_bus_message* MethodCall::message() const {
  if (!message_) throw std::logic_error("method call message used while it is leased");
  return message_.get();
}

MessageLease MethodCall::lease() {
  if (!message_) throw std::logic_error("method call message leased twice");
  return MessageLease(std::move(message_));
}

}  // namespace kinroll::platform
