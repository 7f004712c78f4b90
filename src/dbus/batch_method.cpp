// ApplyBatch: decode off the strand, apply under the store lock, announce with BatchChanged.

#include "dbus/batch.hpp"
#include "dbus/contacts_service.hpp"
#include "platform/leased_read.hpp"

namespace kinroll::dbus {

namespace asio = boost::asio;
using platform::MessagePtr;
using platform::MethodCall;

asio::awaitable<MessagePtr> ContactsService::apply_batch(MethodCall call) {
  // A large batch is decoded on the pool, so other calls on this connection keep flowing.
  auto decoding = platform::read_on_pool(
      pool_, call, [](platform::MessageReader& reader) { return decode_batch(reader); });
  auto ops = co_await std::move(decoding);
  auto pending = run_store_job([ops = std::move(ops)](db::ContactStore& store) mutable {
    return store.locked(
        [&](db::Connection& conn) { return dbus::apply_batch(conn, std::move(ops)); });
  });
  const auto results = co_await std::move(pending);
  emit_batch_changed(call);
  co_return encode_reply(
      call, [&](platform::MessageWriter& writer) { write_batch_results(writer, results); });
}

}  // namespace kinroll::dbus
