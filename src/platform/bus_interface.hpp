#pragma once
// What a connection exports: interfaces whose methods are served by coroutines, and
// callbacks that see an object's calls before the interfaces do.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/bus_handles.hpp"
#include "platform/bus_messages.hpp"
#include "platform/bus_reader.hpp"

namespace kinroll::platform {

class BusConnection;

// Sole use of a call's message by whoever holds it. sd-bus messages are not thread-safe (their
// read position and reference count included), so a message reaches another thread only
// inside a lease, and the call has no message until the lease comes back.
class MessageLease {
 public:
  MessageLease() noexcept = default;  // empty; Asio default-constructs job results
  explicit MessageLease(MessagePtr message) noexcept : message_(std::move(message)) {}
  MessageLease(MessageLease&&) noexcept = default;
  MessageLease& operator=(MessageLease&&) noexcept = default;
  MessageLease(const MessageLease&) = delete;
  MessageLease& operator=(const MessageLease&) = delete;

  sd_bus_message* get() const noexcept { return message_.get(); }
  MessagePtr release() && noexcept { return std::move(message_); }

 private:
  MessagePtr message_;
};

// One incoming method call, as its coroutine sees it.
class MethodCall {
 public:
  // The size of the reply built by make_return() or build_return() goes to `reply_bytes`
  // (when given), which outlives the call's coroutine.
  MethodCall(BusConnection& connection, MessagePtr message,
             std::uint64_t* reply_bytes = nullptr) noexcept
      : connection_(&connection), message_(std::move(message)), reply_bytes_(reply_bytes) {}

  BusConnection& connection() const noexcept { return *connection_; }
  // The call's message; throws std::logic_error while it is leased.
  sd_bus_message* message() const;
  // Reads the call's arguments (the read position is the message's own).
  MessageReader reader() const { return MessageReader(message()); }
  // The method return carrying `values`.
  template <class... Values>
  MessagePtr make_return(const Values&... values) const {
    MessagePtr reply = new_method_return(message());
    MessageWriter writer(reply.get());
    (writer.append(values), ...);
    note_reply(writer);
    return reply;
  }
  // The method return whose body `write` writes. Throws BusError as the writer does.
  MessagePtr build_return(const std::function<void(MessageWriter&)>& write) const;

  // Hands the message out (for reading on another thread) until restore() gives it back.
  MessageLease lease();
  void restore(MessageLease lease) noexcept { message_ = std::move(lease).release(); }

 private:
  void note_reply(const MessageWriter& writer) const noexcept {
    if (reply_bytes_) *reply_bytes_ = writer.body_bytes();
  }

  BusConnection* connection_;
  MessagePtr message_;
  std::uint64_t* reply_bytes_;
};

// Serves one call; runs on the connection's strand, one coroutine per call. Returns the
// reply to send (null: an empty method return). A thrown ErrorReply is answered with its
// name and message, any other exception as error_reply_for() describes; the caller always
// gets an answer unless it asked for none.
//
// GCC 12 destroys a lambda or aggregate temporary twice when it is created inside a co_await
// operand, so a capturing job is named before it is awaited:
//   auto job = [store] { return store->count(); };
//   co_await run_blocking(pool, std::move(job));
using MethodBody = std::function<boost::asio::awaitable<MessagePtr>(MethodCall)>;

// Sees every method call on its object path before the interfaces do, inside message
// processing (so it must not block). Returns the reply it answers with, or null to leave
// the call to the interfaces, which then check its signature and dispatch it as usual.
using ObjectCallback = std::function<MessagePtr(sd_bus_message* call)>;

// The methods and signals of one interface, in the order introspection lists them. Every
// method may be called by any peer on the bus.
class BusInterface {
 public:
  struct Method {
    std::string member;
    std::string signature;
    std::string result;
    MethodBody body;
  };
  struct Signal {
    std::string member;
    std::string signature;
  };

  explicit BusInterface(std::string name) : name_(std::move(name)) {}

  BusInterface& method(std::string member, std::string signature, std::string result,
                       MethodBody body) {
    methods_.push_back(
        {std::move(member), std::move(signature), std::move(result), std::move(body)});
    return *this;
  }
  BusInterface& signal(std::string member, std::string signature) {
    signals_.push_back({std::move(member), std::move(signature)});
    return *this;
  }

  const std::string& name() const noexcept { return name_; }
  std::vector<Method>& methods() noexcept { return methods_; }
  const std::vector<Signal>& signals() const noexcept { return signals_; }

 private:
  std::string name_;
  std::vector<Method> methods_;
  std::vector<Signal> signals_;
};

}  // namespace kinroll::platform
