#pragma once
// A CardDAV request answered by the handler on a loop of the test's own, as a connection
// would have it answered.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <optional>
#include <string>

#include "carddav/handler.hpp"

namespace kinroll::testing {

inline carddav::Response respond_now(const carddav::Request& request,
                                     const carddav::CardDavState& state,
                                     const std::optional<std::string>& body_error = std::nullopt) {
  boost::asio::io_context io;
  auto pending = boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<carddav::Response> {
        auto answer = carddav::respond(request, body_error, state);
        co_return co_await std::move(answer);
      },
      boost::asio::use_future);
  io.run();
  return pending.get();
}

}  // namespace kinroll::testing
