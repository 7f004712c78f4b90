// ApplyBatch: read and apply off the strand under the store lock, announce with BatchChanged.

#include "dbus/batch.hpp"
#include "dbus/contacts_service.hpp"
#include "platform/leased_read.hpp"

namespace kinroll::dbus {

namespace asio = boost::asio;
using platform::MessagePtr;
using platform::MethodCall;

asio::awaitable<MessagePtr> ContactsService::apply_batch(MethodCall call) {
  // The batch is read from the message as it runs, on the pool under the store lock, so
  // other calls on this connection keep flowing and the operations are never all decoded at
  // once.
  auto taking = turns_->take(StoreTurns::Kind::Other);
  std::optional<StoreTurns::Turn> turn(co_await std::move(taking));
  auto applying =
      platform::read_on_pool(pool_, call, [store = store_](platform::MessageReader& reader) {
        try {
          return store->locked(
              [&](db::Connection& conn) { return dbus::apply_batch(conn, reader); });
        } catch (const db::StoreError& error) {
          throw ServiceError::from_store(error);
        }
      });
  const auto results = co_await std::move(applying);
  turn.reset();  // passed on before the signal and the reply
  emit_batch_changed(call);
  co_return encode_reply(
      call, [&](platform::MessageWriter& writer) { write_batch_results(writer, results); });
}

}  // namespace kinroll::dbus
