/*
 * Connects ContactsService's coroutines to the bus and announces the changes they make. export_on
 * sets the connection's call limits, then registers introspection and the interface; each bound
 * call runs through serve, which turns a ServiceError into a D-Bus error reply. Both change
 * signals go through emit, which sends from the path the call was addressed to and then starts the
 * EDS push.
 */
#include "dbus/contacts_service.hpp"

#include <cstring>

#include "dbus/call_bounds.hpp"
#include "dbus/introspection.hpp"
#include "dbus/names.hpp"
#include "platform/bus_messages.hpp"

namespace kinroll::dbus {

namespace asio = boost::asio;

ContactsService::ContactsService(db::StoreHandle store, asio::thread_pool& pool,
                                 std::shared_ptr<platform::MemoryTrimmer> trimmer,
                                 std::optional<EdsPushHandle> eds_push,
                                 phone::RegionChoice phone_region)
    : store_(std::move(store)),
      pool_(pool),
      eds_push_(std::move(eds_push)),
      trimmer_(std::move(trimmer)),
      phone_region_(std::move(phone_region)) {}

// `self` is taken by value, so the coroutine frame keeps the service alive until the call has
// finished, even across suspensions.
asio::awaitable<platform::MessagePtr> ContactsService::serve(std::shared_ptr<ContactsService> self,
                                                             Method method,
                                                             platform::MethodCall call) {
  // Lives in the coroutine frame, so it spans the whole call, including the time spent suspended.
  const platform::BigJobWatch watch(self->trimmer_);
  try {
    auto pending = ((*self).*method)(std::move(call));
    co_return co_await std::move(pending);
  } catch (const ServiceError& error) {
    // Only ServiceError is translated here; any other exception leaves serve unchanged.
    throw platform::ErrorReply(error.error_name(), error.message());
  }
}

platform::BusInterface ContactsService::interface() {
  platform::BusInterface contacts(kInterface);
  // Each handler holds a shared pointer to the service. shared_from_this needs an existing shared
  // owner, so this cannot be called from the constructor.
  auto bind = [self = shared_from_this()](Method method) -> platform::MethodBody {
    return
        [self, method](platform::MethodCall call) { return serve(self, method, std::move(call)); };
  };
  // The strings are the argument and reply signatures, and must match what the handler reads and
  // writes: ApplyBatch reads a(ssa{sv}) and write_batch_results appends a(sa{sv}).
  contacts.method("GetRawContact", "u", "(uussssuxx)", bind(&ContactsService::get_raw_contact))
      .method("InsertRawContact", "a{sv}", "u", bind(&ContactsService::insert_raw_contact))
      .method("UpdateRawContact", "ua{sv}", "", bind(&ContactsService::update_raw_contact))
      .method("DeleteRawContact", "u", "", bind(&ContactsService::delete_raw_contact))
      .method("GetData", "u", "(usua{sv}bbu)", bind(&ContactsService::get_data))
      .method("AddData", "usa{sv}", "u", bind(&ContactsService::add_data))
      .method("UpdateData", "ua{sv}", "", bind(&ContactsService::update_data))
      .method("DeleteData", "u", "", bind(&ContactsService::delete_data))
      .method("QueryData", "us", "a(usua{sv}bbu)", bind(&ContactsService::query_data))
      .method("GetContact", "u", "(usubuxx)", bind(&ContactsService::get_contact))
      .method("QueryContacts", "s", "a(uss)", bind(&ContactsService::query_contacts))
      .method("QueryContactsFull", "s", "a(ussbsis)", bind(&ContactsService::query_contacts_full))
      .method("SearchByPhoneNumber", "s", "au", bind(&ContactsService::search_by_phone_number))
      .method("ApplyBatch", "a(ssa{sv})", "a(sa{sv})", bind(&ContactsService::apply_batch))
      .method("GetPhoneRegion", "", "ss", bind(&ContactsService::get_phone_region))
      .signal("Changed", "us")
      .signal("BatchChanged", "");
  return contacts;
}

platform::ObjectCallback ContactsService::introspection() {
  // Answers Introspect alone; any other call gets an empty pointer, meaning no reply from here.
  return [](sd_bus_message* call) -> platform::MessagePtr {
    if (!sd_bus_message_is_method_call(call, "org.freedesktop.DBus.Introspectable", "Introspect")) {
      return {};
    }
    return platform::make_method_return(call, std::string(introspection_xml()));
  };
}

void ContactsService::export_on(platform::BusConnection& connection) {
  // Values go by position: 2 running and 32 waiting calls per client, 16 and 8 * 32 = 256 over all
  // clients, then 16 MiB and 64 MiB of unwritten replies. The ServiceError is built just for its
  // D-Bus error name, and is not thrown.
  connection.limit_calls({kClientCallsRunning, kClientCallsWaiting, kTotalCallsRunning,
                          kTotalCallsWaiting, kClientReplyBytes, kTotalReplyBytes,
                          ServiceError(ServiceError::Kind::LimitsExceeded, {}).error_name()});
  connection.add_object_callback(kObjectPath, introspection());
  connection.add_interface(kObjectPath, interface());
}

void ContactsService::emit_changed(const platform::MethodCall& call, std::int64_t contact_id,
                                   std::string_view kind) {
  emit(call, "emit Changed signal: ", [&](platform::BusConnection& connection, const char* path) {
    connection.emit_signal(path, kInterface, "Changed", static_cast<std::uint32_t>(contact_id),
                           std::string(kind));
  });
}

void ContactsService::emit_batch_changed(const platform::MethodCall& call) {
  emit(call, "emit BatchChanged: ", [](platform::BusConnection& connection, const char* path) {
    connection.emit_signal(path, kInterface, "BatchChanged");
  });
}

void ContactsService::emit(
    const platform::MethodCall& call, const char* failure_prefix,
    const std::function<void(platform::BusConnection&, const char* path)>& send) {
  try {
    send(call.connection(), sd_bus_message_get_path(call.message()));
  } catch (const platform::BusError& error) {
    // A signal that cannot be sent fails the call as an internal error and skips the push;
    // apply_batch has already committed its batch by then.
    throw ServiceError::internal(failure_prefix + std::string(error.what()));
  }
  start_eds_push();
}

void ContactsService::start_eds_push() {
  // Does nothing when the service was made without a push handle.
  if (eds_push_) (*eds_push_)();
}

platform::MessagePtr encode_reply(const platform::MethodCall& call,
                                  const std::function<void(platform::MessageWriter&)>& write) {
  try {
    // A BusError from `write` or the build becomes a ServiceError, the one type serve can turn
    // into an error reply.
    return call.build_return(write);
  } catch (const platform::BusError& error) {
    throw ServiceError::internal(std::string("encoding reply: ") + error.what());
  }
}

}  // namespace kinroll::dbus
