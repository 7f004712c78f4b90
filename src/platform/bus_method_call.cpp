/*
 * Lets a method call's message be used or replied to until lease() moves it out; while message_ is
 * empty, message(), and so build_return(), throws.
 */
#include <stdexcept>

#include "platform/bus_interface.hpp"

namespace kinroll::platform {

sd_bus_message* MethodCall::message() const {
  if (!message_) throw std::logic_error("method call message used while it is leased");
  return message_.get();
}

MessagePtr MethodCall::build_return(const std::function<void(MessageWriter&)>& write) const {
  MessagePtr reply = new_method_return(message());
  MessageWriter writer(reply.get());
  write(writer);
  // Comes after `write`, so the writer already holds the whole body.
  note_reply(writer);
  return reply;
}

MessageLease MethodCall::lease() {
  if (!message_) throw std::logic_error("method call message leased twice");
  return MessageLease(std::move(message_));
}

}  // namespace kinroll::platform
