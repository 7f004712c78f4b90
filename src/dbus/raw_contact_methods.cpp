// The raw-contact methods: GetRawContact, InsertRawContact, UpdateRawContact, DeleteRawContact.

#include "dbus/codec.hpp"
#include "dbus/contacts_service.hpp"
#include "dbus/raw_contact_args.hpp"
#include "dbus/wire.hpp"
#include "platform/bus_messages.hpp"

namespace kinroll::dbus {

namespace asio = boost::asio;
using platform::MessagePtr;
using platform::MethodCall;

namespace {
// Passing expect_text makes a value that is no string fail as InvalidArgument: a 32-bit integer
// under display_name gives "key display_name: expected string, got Int32".
RawContactTexts read_texts(platform::MessageReader& reader) {
  return raw_contact_texts(decode_entries(reader), expect_text);
}
}  // namespace

asio::awaitable<MessagePtr> ContactsService::get_raw_contact(MethodCall call) {
  auto reader = call.reader();
  const std::int64_t id = reader.read<std::uint32_t>();
  auto pending =
      run_point_read([id](db::Connection& conn) { return db::raw_contacts::get(conn, id); });
  const auto raw = co_await std::move(pending);
  co_return encode_reply(call,
                         [&](platform::MessageWriter& writer) { write_raw_contact(writer, raw); });
}

asio::awaitable<MessagePtr> ContactsService::insert_raw_contact(MethodCall call) {
  auto reader = call.reader();
  // The whole dictionary is decoded and checked before the job is queued, so a bad entry fails the
  // call with nothing inserted.
  auto fresh = new_raw_contact(read_texts(reader));
  auto pending = run_store_job([fresh = std::move(fresh)](db::ContactStore& store) {
    return store.insert_raw_contact(fresh);
  });
  // The caller gets the raw contact's id, while listeners of Changed get the id of the contact it
  // belongs to.
  const auto [raw_id, contact_id] = co_await std::move(pending);
  emit_changed(call, contact_id, "added");
  co_return call.make_return(wire_id(raw_id));
}

asio::awaitable<MessagePtr> ContactsService::update_raw_contact(MethodCall call) {
  auto reader = call.reader();
  const std::int64_t id = reader.read<std::uint32_t>();
  // Must follow the read of the id, since the reader moves through "ua{sv}" in order. An empty
  // dictionary gives a patch with all four columns unchanged, which still goes to the store and,
  // if that succeeds, is announced.
  auto patch = raw_contact_patch(read_texts(reader));
  auto pending = run_store_job([id, patch = std::move(patch)](db::ContactStore& store) {
    return store.update_raw_contact(id, patch);
  });
  const auto contact_id = co_await std::move(pending);
  emit_changed(call, contact_id, "updated");
  co_return MessagePtr();
}

asio::awaitable<MessagePtr> ContactsService::delete_raw_contact(MethodCall call) {
  auto reader = call.reader();
  const std::int64_t id = reader.read<std::uint32_t>();
  auto pending =
      run_store_job([id](db::ContactStore& store) { return store.delete_raw_contact(id); });
  const auto contact_id = co_await std::move(pending);
  // The id announced is the contact's as returned by the store, not the raw contact id the caller
  // passed. A store error is thrown at the co_await above, so a failed deletion sends no signal.
  emit_changed(call, contact_id, "deleted");
  co_return MessagePtr();
}

}  // namespace kinroll::dbus
