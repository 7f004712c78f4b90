#pragma once
// One sd-bus connection driven by Asio. The sd_bus object is used by one thread at a time,
// so it lives on a strand of its own: processing, sends, calls and every message of the
// connection happen there.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bus_admission.hpp"
#include "platform/bus_handles.hpp"
#include "platform/bus_interface.hpp"
#include "platform/bus_messages.hpp"
#include "platform/work_count.hpp"

namespace kinroll::platform {

class BusConnection : public std::enable_shared_from_this<BusConnection> {
  struct Private {
    explicit Private() = default;
  };

 public:
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;

  // Takes over `bus` (see open_user_bus); it will be processed on a new strand of
  // `executor` once start() is called.
  static std::shared_ptr<BusConnection> create(boost::asio::any_io_executor executor, BusPtr bus);
  BusConnection(Private, boost::asio::any_io_executor executor, BusPtr bus);
  ~BusConnection();
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  // Set-up, before start() from the creating thread, or later on the strand.

  // Requests a well-known name and waits for the answer. Throws BusError when it is not
  // granted (EEXIST when another peer owns it).
  void request_name(const char* name);
  // Exports `interface` at `path`. Throws BusError.
  void add_interface(const char* path, BusInterface interface);
  // Installs `callback` in front of the interfaces of `path`. Throws BusError.
  void add_object_callback(const char* path, ObjectCallback callback);
  // Called once, on the strand, when the connection is lost for good (the bus went away or
  // failed it); never after close().
  void on_lost(std::function<void()> callback) { on_lost_ = std::move(callback); }
  // Counts every method call of the exported interfaces in `count` until it is answered.
  void count_calls_in(std::shared_ptr<WorkCount> count) { calls_ = std::move(count); }
  // Bounds the calls of the interfaces' clients (see bus_admission.hpp); without it every call
  // starts when it is read. Watches the bus for clients that leave. Throws BusError.
  void limit_calls(CallLimits limits);

  // Starts processing. The connection then stays alive, held by its pending waits, until
  // close() or the loss of the bus.
  void start();
  // Stops processing (from any thread); the connection closes when the last reference goes.
  void close();
  // From any thread: method calls that arrive from now on are refused with an error, and the
  // names requested are given up, so that the bus takes new callers elsewhere (to a daemon it
  // starts), while the calls already taken up are still answered.
  void stop_serving();

  // On the strand only.

  const Strand& strand() const noexcept { return strand_; }
  sd_bus* bus() const noexcept { return bus_.get(); }
  // This connection's unique name (":1.42"). Throws BusError.
  std::string unique_name();

  MessagePtr new_method_call(const char* destination, const char* path, const char* interface,
                             const char* member) {
    return platform::new_method_call(bus_.get(), destination, path, interface, member);
  }
  MessagePtr new_signal(const char* path, const char* interface, const char* member) {
    return platform::new_signal(bus_.get(), path, interface, member);
  }

  // Queues `message`; once this returns, the connection has accepted it and it leaves
  // before anything sent later. Throws BusError (for example ENOTCONN once the bus is gone).
  void send(const MessagePtr& message);

  // Sends the signal `member` carrying `values`. Throws BusError as send() does.
  template <class... Values>
  void emit_signal(const char* path, const char* interface, const char* member,
                   const Values&... values) {
    MessagePtr signal = new_signal(path, interface, member);
    MessageWriter writer(signal.get());
    (writer.append(values), ...);
    send(signal);
  }

  // Calls a method and resumes the awaiting coroutine (which runs on the strand) with the
  // reply. An error reply is thrown as ErrorReply; a timeout or a lost connection arrive as
  // the library's error replies. A zero timeout is the library's default.
  boost::asio::awaitable<MessagePtr> call(MessagePtr message,
                                          std::chrono::microseconds timeout = {});

 private:
  struct Registration;

  static int on_method_call(sd_bus_message* message, void* userdata, sd_bus_error* error);
  static int on_object_call(sd_bus_message* message, void* userdata, sd_bus_error* error);
  static int on_client_gone(sd_bus_message* message, void* userdata, sd_bus_error* error);
  // `client`: the caller's unique name when its calls are counted, empty otherwise.
  static boost::asio::awaitable<void> serve_call(std::shared_ptr<BusConnection> self,
                                                 const MethodBody& body, MessagePtr call,
                                                 std::string client,
                                                 std::optional<WorkCount::Hold> counted);
  // True when the reply was handed to the library.
  bool send_reply(sd_bus_message* call, const MessagePtr& reply) noexcept;

  // Admission of calls under the limits.
  void admit(const MethodBody& body, MessagePtr call);
  void spawn_call(const MethodBody& body, MessagePtr call, std::string client);
  void refuse(sd_bus_message* call, const std::string& client, CallAdmission::Verdict verdict);
  // A counted call of `client` ended with a reply of `reply_bytes` handed to the library (0:
  // none was).
  void call_finished(const std::string& client, std::uint64_t reply_bytes);
  // Counts what the library has written since, then starts the waiting calls that may start.
  void admit_waiting();

  // The drive loop.
  void process();
  void arm();
  void wait(boost::asio::posix::descriptor_base::wait_type type);
  void arm_timer(std::uint64_t deadline_usec);
  void stop(int error);

  BusPtr bus_;
  Strand strand_;
  boost::asio::posix::stream_descriptor descriptor_;
  boost::asio::steady_timer timer_;
  std::uint64_t timer_deadline_ = UINT64_MAX;
  bool reading_ = false;
  bool writing_ = false;
  bool started_ = false;
  bool stopped_ = false;
  bool refusing_ = false;
  std::vector<std::string> names_;
  std::function<void()> on_lost_;
  std::shared_ptr<WorkCount> calls_;
  std::unique_ptr<CallAdmission> admission_;  // null: calls are not counted
  SlotPtr gone_match_;
  // Released first: sd-bus points into them until their slots are gone.
  std::vector<std::unique_ptr<Registration>> registrations_;
};

}  // namespace kinroll::platform
