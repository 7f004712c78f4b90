#include "main/run_services.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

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
                                   std::string /*token*/, AppPaths /*paths*/) {
  auto log = platform::logger(platform::kLogMain);
  auto service =
      std::make_shared<dbus::ContactsService>(std::move(store), executors.blocking(), std::nullopt);
  const auto connection = register_service(executors, service);
  log->info("D-Bus service registered: {} at {}", dbus::kBusName, dbus::kObjectPath);

  // The process ends only by a signal; the services run on their own executors.
  asio::steady_timer forever(co_await asio::this_coro::executor);
  for (;;) {
    forever.expires_at(asio::steady_timer::time_point::max());
    co_await forever.async_wait(asio::use_awaitable);
  }
}

}  // namespace kinroll
