/*
 * Builds a connection's exports and outgoing traffic on top of sd-bus. Set-up calls turn interface
 * descriptions into vtables that sd-bus reads in place, so each registration is kept on the heap
 * beside its slot. An outgoing call becomes a coroutine suspension: its handler is parked in heap
 * state that sd-bus holds as user data, and the reply callback posts it back to its executor.
 * Sends and calls end in arm(), which renews the waits that the drive loop depends on.
 */
#include "platform/bus_connection.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cassert>
#include <cstring>
#include <exception>

#include "platform/bus_registration.hpp"

namespace kinroll::platform {

namespace asio = boost::asio;

namespace {

sd_bus_vtable vtable_entry(std::uint8_t type, std::uint64_t flags) {
  // sd-bus requires the unused parts of the union to be zero.
  sd_bus_vtable entry;
  std::memset(&entry, 0, sizeof entry);
  entry.type = type;
  entry.flags = flags;
  return entry;
}

// One outgoing call waiting for its reply; owned by the call's floating slot, so it goes
// when the slot does (after the reply, or with the connection).
template <class Handler>
struct PendingCall {
  explicit PendingCall(Handler h) : handler(std::move(h)) {}

  static int on_reply(sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
    auto& self = *static_cast<PendingCall*>(userdata);
    // Resumed after this round of processing, not inside it.
    auto executor = asio::get_associated_executor(self.handler);
    // The lambda takes its own reference to the reply, because sd-bus may drop its one as soon as
    // this callback returns. The handler is moved out, so on_destroy later frees only an empty
    // shell.
    asio::post(executor,
               [handler = std::move(self.handler), reply = MessagePtr::ref(reply)]() mutable {
                 std::move(handler)(std::exception_ptr(), std::move(reply));
               });
    return 1;
  }
  static void on_destroy(void* userdata) {
    // Runs once per accepted call, answered or not. If no reply came, the handler is still inside
    // and is destroyed without being resumed.
    std::unique_ptr<PendingCall> owned(static_cast<PendingCall*>(userdata));
  }

  Handler handler;
};

}  // namespace

std::shared_ptr<BusConnection> BusConnection::create(asio::any_io_executor executor, BusPtr bus) {
  return std::make_shared<BusConnection>(Private(), std::move(executor), std::move(bus));
}

BusConnection::BusConnection(Private, asio::any_io_executor executor, BusPtr bus)
    : bus_(std::move(bus)),
      strand_(asio::make_strand(std::move(executor))),
      descriptor_(strand_),
      timer_(strand_) {}

BusConnection::~BusConnection() = default;

void BusConnection::request_name(const char* name) {
  check_bus(sd_bus_request_name(bus_.get(), name, 0));
  // Reached only when the name was granted, since check_bus throws first; stop_serving() releases
  // exactly the names listed here.
  names_.emplace_back(name);
}

void BusConnection::add_interface(const char* path, BusInterface interface) {
  auto registration = std::make_unique<Registration>();
  registration->path = path;
  registration->interface = interface.name();
  registration->owner = this;
  for (auto& method : interface.methods()) {
    // All methods are added before any address is taken below: growing the container could move
    // the entries and leave the vtable with dangling pointers.
    registration->methods.push_back({this, std::move(method)});
  }
  registration->signals = interface.signals();

  auto& vtable = registration->vtable;
  auto start = vtable_entry(_SD_BUS_VTABLE_START, 0);
  start.x.start.element_size = sizeof(sd_bus_vtable);
  start.x.start.features = _SD_BUS_VTABLE_PARAM_NAMES;
  start.x.start.vtable_format_reference = &sd_bus_object_vtable_format;
  vtable.push_back(start);
  // Each method's user data is its own entry, passed as an absolute address.
  for (const auto& exported : registration->methods) {
    auto entry = vtable_entry(_SD_BUS_VTABLE_METHOD,
                              SD_BUS_VTABLE_UNPRIVILEGED | SD_BUS_VTABLE_ABSOLUTE_OFFSET);
    entry.x.method.member = exported.method.member.c_str();
    entry.x.method.signature = exported.method.signature.c_str();
    entry.x.method.result = exported.method.result.c_str();
    entry.x.method.handler = &BusConnection::on_method_call;
    entry.x.method.offset = reinterpret_cast<std::uintptr_t>(&exported);
    entry.x.method.names = "";
    vtable.push_back(entry);
  }
  for (const auto& signal : registration->signals) {
    auto entry = vtable_entry(_SD_BUS_VTABLE_SIGNAL, 0);
    entry.x.signal.member = signal.member.c_str();
    entry.x.signal.signature = signal.signature.c_str();
    entry.x.signal.names = "";
    vtable.push_back(entry);
  }
  // sd-bus is given no length and reads up to this end marker. It must come last, and data() is
  // taken only after it, as another push_back could reallocate.
  vtable.push_back(vtable_entry(_SD_BUS_VTABLE_END, 0));

  sd_bus_slot* slot = nullptr;
  check_bus(sd_bus_add_object_vtable(bus_.get(), &slot, registration->path.c_str(),
                                     registration->interface.c_str(), vtable.data(), nullptr));
  registration->slot = SlotPtr::adopt(slot);
  registrations_.push_back(std::move(registration));
}

void BusConnection::add_object_callback(const char* path, ObjectCallback callback) {
  auto registration = std::make_unique<Registration>();
  registration->path = path;
  registration->owner = this;
  registration->object_callback = std::move(callback);
  sd_bus_slot* slot = nullptr;
  // The registration itself is the user data, because on_object_call needs both its callback and
  // its owner.
  check_bus(sd_bus_add_object(bus_.get(), &slot, registration->path.c_str(),
                              &BusConnection::on_object_call, registration.get()));
  registration->slot = SlotPtr::adopt(slot);
  registrations_.push_back(std::move(registration));
}

std::string BusConnection::unique_name() {
  const char* name = nullptr;
  check_bus(sd_bus_get_unique_name(bus_.get(), &name));
  return name;
}

void BusConnection::send(const MessagePtr& message) {
  assert(!started_ || strand_.running_in_this_thread());
  check_bus(sd_bus_send(bus_.get(), message.get(), nullptr));
  // What did not fit into the socket waits for POLLOUT.
  arm();
}

asio::awaitable<MessagePtr> BusConnection::call(MessagePtr message,
                                                std::chrono::microseconds timeout) {
  assert(strand_.running_in_this_thread());
  // Capturing `message` by reference is sound because it is a parameter of this coroutine, whose
  // frame lives on while the call is pending.
  auto initiate = [this, &message, timeout](auto handler) {
    using Pending = PendingCall<decltype(handler)>;
    auto pending = std::make_unique<Pending>(std::move(handler));
    sd_bus_slot* raw = nullptr;
    const int result =
        sd_bus_call_async(bus_.get(), &raw, message.get(), &Pending::on_reply, pending.get(),
                          static_cast<std::uint64_t>(timeout.count()));
    if (result < 0) {
      auto executor = asio::get_associated_executor(pending->handler);
      // Failure takes the same posted route as a reply, so the coroutine is never resumed from
      // within its own initiation. A result of -ENOTCONN, for example, surfaces at the co_await as
      // BusError(ENOTCONN).
      asio::post(executor, [handler = std::move(pending->handler), result]() mutable {
        std::move(handler)(std::make_exception_ptr(BusError(-result)), MessagePtr());
      });
      return;
    }
    // The bus owns the call from here; the pending state goes with its slot.
    SlotPtr slot = SlotPtr::adopt(raw);
    // Set before release(), so that the pending state has an owner at every moment.
    sd_bus_slot_set_destroy_callback(slot.get(), &Pending::on_destroy);
    static_cast<void>(pending.release());
    // A floating slot is kept by the bus itself. Without this, `slot` would drop the last
    // reference at the end of the lambda and cancel the call.
    sd_bus_slot_set_floating(slot.get(), 1);
    // The new call may have unsent bytes or an earlier timeout than the one being waited for.
    arm();
  };
  auto pending =
      asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, MessagePtr)>(
          initiate, asio::use_awaitable);
  MessagePtr reply = co_await std::move(pending);
  if (sd_bus_message_is_method_error(reply.get(), nullptr)) throw error_of(reply.get());
  co_return reply;
}

}  // namespace kinroll::platform
