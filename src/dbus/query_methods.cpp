// The contact query methods: GetContact, QueryContacts, QueryContactsFull, SearchByPhoneNumber,
// and GetPhoneRegion, the region the phone numbers are read in (fixed at start-up, so it is
// answered without the store).

#include "dbus/contacts_service.hpp"
#include "dbus/wire.hpp"
#include "platform/bus_messages.hpp"

namespace kinroll::dbus {

namespace asio = boost::asio;
using platform::MessagePtr;
using platform::MethodCall;

asio::awaitable<MessagePtr> ContactsService::get_contact(MethodCall call) {
  auto reader = call.reader();
  const std::int64_t id = reader.read<std::uint32_t>();
  // The lambda takes a Connection and not the store because run_point_read may call it right here
  // under the store lock or later inside a store job.
  auto pending = run_point_read(
      [id](db::Connection& conn) { return db::contact_queries::get_contact(conn, id); });
  const auto contact = co_await std::move(pending);
  co_return encode_reply(call,
                         [&](platform::MessageWriter& writer) { write_contact(writer, contact); });
}

asio::awaitable<MessagePtr> ContactsService::query_contacts(MethodCall call) {
  auto reader = call.reader();
  // Copied into an owned string and moved into the job, which runs on a pool thread and so does
  // not depend on the message's memory.
  std::string filter(reader.read_string());
  auto pending = run_store_job([filter = std::move(filter)](db::ContactStore& store) {
    return store.query_contacts(filter);
  });
  const auto contacts = co_await std::move(pending);
  // Captures contacts by reference, which holds because encode_reply calls the writer before it
  // returns.
  co_return encode_reply(call, [&](platform::MessageWriter& writer) {
    writer.open_array("(uss)");
    for (const auto& contact : contacts) write_contact_entry(writer, contact);
    writer.close();
  });
}

asio::awaitable<MessagePtr> ContactsService::query_contacts_full(MethodCall call) {
  auto reader = call.reader();
  std::string filter(reader.read_string());
  auto pending = run_store_job([filter = std::move(filter)](db::ContactStore& store) {
    return store.query_contacts_full(filter);
  });
  const auto contacts = co_await std::move(pending);
  co_return encode_reply(call, [&](platform::MessageWriter& writer) {
    // The first three fields have the types of a QueryContacts entry, and b, s, i, s follow;
    // write_contact_entry_full has to write exactly this struct for each entry.
    writer.open_array("(ussbsis)");
    for (const auto& contact : contacts) write_contact_entry_full(writer, contact);
    writer.close();
  });
}

asio::awaitable<MessagePtr> ContactsService::search_by_phone_number(MethodCall call) {
  auto reader = call.reader();
  std::string number(reader.read_string());
  // The number is passed on as the caller wrote it; normalising and matching are left to the
  // store.
  auto pending = run_store_job([number = std::move(number)](db::ContactStore& store) {
    return store.search_by_phone_number(number);
  });
  const auto ids = co_await std::move(pending);
  co_return encode_reply(call, [&](platform::MessageWriter& writer) {
    writer.open_array("u");
    // The elements are plain integers, so they are appended directly, without a struct around
    // each; wire_id brings the store's id to the type u announced above. No match gives an empty
    // array.
    for (const auto id : ids) writer.append(wire_id(id));
    writer.close();
  });
}

asio::awaitable<MessagePtr> ContactsService::get_phone_region(MethodCall call) {
  co_return encode_reply(call, [&](platform::MessageWriter& writer) {
    writer.append(phone_region_.region).append(phone_region_.source);
  });
}

}  // namespace kinroll::dbus
