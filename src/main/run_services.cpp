#include "main/run_services.hpp"

#include <boost/asio/this_coro.hpp>

#include "carddav/carddav_state.hpp"
#include "carddav/listener.hpp"
#include "carddav/server.hpp"
#include "dbus/contacts_service.hpp"
#include "dbus/names.hpp"
#include "platform/bus_connection.hpp"
#include "platform/bus_open.hpp"
#include "platform/error_chain.hpp"
#include "platform/logging.hpp"

namespace kinroll {

namespace asio = boost::asio;

namespace {

// The connection that owns org.quorvel.Contacts1, with the service exported before the name
// is requested so that the name never appears without its object.
std::shared_ptr<platform::BusConnection> register_service(
    platform::Executors& executors, const std::shared_ptr<dbus::ContactsService>& service) {
  return platform::with_context("registering D-Bus service", [&] {
    auto connection = platform::BusConnection::create(executors.shared().get_executor(),
                                                      platform::open_user_bus());
    service->export_on(*connection);
    connection->request_name(dbus::kBusName);
    connection->start();
    return connection;
  });
}

}  // namespace

asio::awaitable<void> run_services(platform::Executors& executors, db::StoreHandle store,
                                   std::string token, AppPaths paths) {
  auto log = platform::logger(platform::kLogMain);
  auto service = std::make_shared<dbus::ContactsService>(store, executors.blocking(), std::nullopt);
  const auto connection = register_service(executors, service);
  log->info("D-Bus service registered: {} at {}", dbus::kBusName, dbus::kObjectPath);

  auto listener =
      carddav::bind_carddav_listener(co_await asio::this_coro::executor, paths.port_file);

  // EDS source registration and the keyring copy of the token go here, between the port file
  // and the announcement, so that both carry the published port.

  const auto address =
      listener.endpoint.address().to_string() + ":" + std::to_string(listener.endpoint.port());
  platform::logger(platform::kLogCardDav)
      ->info("CardDAV listening on http://{}/  (Basic user=quorvel)", address);

  auto state = std::make_shared<const carddav::CardDavState>(
      carddav::CardDavState{std::move(token), std::move(store), executors.blocking()});
  auto serving = carddav::serve_carddav(std::move(listener.acceptor),
                                        executors.shared().get_executor(), std::move(state));
  co_await std::move(serving);
}

}  // namespace kinroll
