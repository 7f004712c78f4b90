// The data-row methods: GetData, AddData, UpdateData, DeleteData, QueryData.

#include "db/data.hpp"
#include "dbus/codec.hpp"
#include "dbus/contacts_service.hpp"
#include "dbus/wire.hpp"
#include "model/data_fields.hpp"
#include "platform/bus_messages.hpp"

namespace kinroll::dbus {

namespace asio = boost::asio;
using platform::MessagePtr;
using platform::MethodCall;

asio::awaitable<MessagePtr> ContactsService::get_data(MethodCall call) {
  auto reader = call.reader();
  const std::int64_t id = reader.read<std::uint32_t>();
  // The row comes back by value into this frame, so the reply is encoded after the read is over
  // and without holding the store lock.
  auto pending = run_point_read([id](db::Connection& conn) { return db::data::get(conn, id); });
  const auto row = co_await std::move(pending);
  co_return encode_reply(call,
                         [&](platform::MessageWriter& writer) { write_data_row(writer, row); });
}

asio::awaitable<MessagePtr> ContactsService::add_data(MethodCall call) {
  auto reader = call.reader();
  const std::int64_t raw_contact_id = reader.read<std::uint32_t>();
  // Only a view: it is used by build_new_row before the first suspension, while call is still held
  // by this frame.
  const std::string_view mimetype = reader.read_string();
  auto fields = decode_field_map(reader);
  // Fields that do not fit the model fail here as InvalidArgument, before any job is queued, so
  // the store is not touched.
  auto fresh =
      resolved([&] { return model::build_new_row(raw_contact_id, mimetype, std::move(fields)); });
  auto pending = run_store_job(
      [fresh = std::move(fresh)](db::ContactStore& store) { return store.add_data(fresh); });
  // The two ids go different ways: data_id is the caller's return value, contact_id goes into the
  // signal.
  const auto [data_id, contact_id] = co_await std::move(pending);
  emit_changed(call, contact_id, "updated");
  co_return call.make_return(wire_id(data_id));
}

asio::awaitable<MessagePtr> ContactsService::update_data(MethodCall call) {
  auto reader = call.reader();
  const std::int64_t id = reader.read<std::uint32_t>();
  // The stored mimetype picks the catalogue; a missing row is NotFound before the patch is read.
  auto lookup = run_store_job([id](db::ContactStore& store) { return store.data_mimetype(id); });
  const auto mimetype = co_await std::move(lookup);
  // The reader still stands just behind the id after the co_await, so the dictionary is read from
  // there; reading it earlier would let a bad patch hide a missing row.
  auto fields = decode_field_map(reader);
  auto patch = resolved([&] { return model::build_patch(mimetype, std::move(fields)); });
  // A second job, separate from the lookup, so work of other calls can run between the two.
  auto pending = run_store_job([id, patch = std::move(patch)](db::ContactStore& store) {
    return store.update_data(id, patch);
  });
  const auto contact_id = co_await std::move(pending);
  emit_changed(call, contact_id, "updated");
  // UpdateData has an empty output signature, so there is no body to encode and no message is
  // built here.
  co_return MessagePtr();
}

asio::awaitable<MessagePtr> ContactsService::delete_data(MethodCall call) {
  auto reader = call.reader();
  const std::int64_t id = reader.read<std::uint32_t>();
  auto pending = run_store_job([id](db::ContactStore& store) { return store.delete_data(id); });
  // The caller gave only the row's id; the signal needs the contact's, which the deleting job
  // itself hands back.
  const auto contact_id = co_await std::move(pending);
  emit_changed(call, contact_id, "updated");
  co_return MessagePtr();
}

asio::awaitable<MessagePtr> ContactsService::query_data(MethodCall call) {
  auto reader = call.reader();
  const std::int64_t raw_contact_id = reader.read<std::uint32_t>();
  std::optional<std::string> mimetype(reader.read_string());
  // D-Bus has no null string, so an empty mimetype stands for none given: (7, "") reaches the
  // store as raw contact 7 with nullopt, not with an empty text to match.
  if (mimetype->empty()) mimetype.reset();
  auto pending =
      run_store_job([raw_contact_id, mimetype = std::move(mimetype)](db::ContactStore& store) {
        return store.query_data(raw_contact_id, mimetype);
      });
  const auto rows = co_await std::move(pending);
  co_return encode_reply(call, [&](platform::MessageWriter& writer) {
    // The element type is stated up front, so a query without rows still yields a correctly typed
    // empty array.
    writer.open_array("(usua{sv}bbu)");
    for (const auto& row : rows) write_data_row(writer, row);
    writer.close();
  });
}

}  // namespace kinroll::dbus
