#include "main/run_services.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace kinroll {

namespace asio = boost::asio;

asio::awaitable<void> run_services(platform::Executors& /*executors*/, db::StoreHandle /*store*/,
                                   std::string /*token*/, AppPaths /*paths*/) {
  // The services come up here; until they do, the daemon simply stays up.
  asio::steady_timer forever(co_await asio::this_coro::executor);
  for (;;) {
    forever.expires_at(asio::steady_timer::time_point::max());
    co_await forever.async_wait(asio::use_awaitable);
  }
}

}  // namespace kinroll
