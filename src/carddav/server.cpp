#include "carddav/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <chrono>

#include "carddav/handler.hpp"
#include "carddav/identifiers.hpp"
#include "platform/clock.hpp"
#include "platform/logging.hpp"

namespace kinroll::carddav {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

namespace {

constexpr auto kAwaitTuple = asio::as_tuple(asio::use_awaitable);

// Connection errors are logged with this tag in front of the library's text.
std::string http_error_text(const boost::system::error_code& ec) {
  return "http: " + ec.message();
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

// Compared by value: accept errors are the system's errno values.
bool out_of_descriptors(const boost::system::error_code& ec) {
  return ec.category() == boost::system::system_category() &&
         (ec.value() == EMFILE || ec.value() == ENFILE);
}

}  // namespace

asio::awaitable<void> serve_connection(tcp::socket stream, std::string peer,
                                       CardDavStateHandle state) {
  const auto log = platform::logger(platform::kLogCardDavServer);
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxRequestBody);
    auto [read_error, read_bytes] =
        co_await http::async_read_header(stream, buffer, parser, kAwaitTuple);
    if (!read_error && !parser.is_done()) {
      std::tie(read_error, read_bytes) =
          co_await http::async_read(stream, buffer, parser, kAwaitTuple);
    }
    std::optional<std::string> body_error;
    if (read_error == http::error::body_limit && parser.is_header_done()) {
      // Answered, then closed: the rest of the body cannot be skipped reliably.
      body_error = http_error_text(read_error);
    } else if (read_error == http::error::end_of_stream) {
      co_return;
    } else if (read_error) {
      log->debug("carddav connection {} closed: {}", peer, http_error_text(read_error));
      co_return;
    }
    auto request = parser.release();
    const bool keep_alive = request.keep_alive() && !body_error;
    auto responding = respond(request, body_error, *state);
    auto response = co_await std::move(responding);
    if (request.method() == http::verb::head) response.body().clear();
    response.set(http::field::date, http_date(platform::now_millis()));
    response.keep_alive(keep_alive);
    auto [write_error, written] = co_await http::async_write(stream, response, kAwaitTuple);
    if (write_error) {
      log->debug("carddav connection {} closed: {}", peer, http_error_text(write_error));
      co_return;
    }
    if (!keep_alive) {
      boost::system::error_code ignored;
      stream.shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

asio::awaitable<void> serve_carddav(tcp::acceptor listener, asio::any_io_executor connections,
                                    CardDavStateHandle state) {
  const auto log = platform::logger(platform::kLogCardDavServer);
  asio::steady_timer pause(listener.get_executor());
  for (;;) {
    auto [error, stream] = co_await listener.async_accept(connections, kAwaitTuple);
    if (error) {
      log->warn("carddav accept failed: {}", error.message());
      // Out of descriptors, an immediate retry fails the same way: wait for some to close.
      if (out_of_descriptors(error)) {
        pause.expires_after(std::chrono::milliseconds(100));
        co_await pause.async_wait(kAwaitTuple);
      }
      continue;
    }
    boost::system::error_code peer_error;
    const auto peer = stream.remote_endpoint(peer_error);
    auto peer_text = peer_error ? std::string("unknown") : endpoint_text(peer);
    auto serving = serve_connection(std::move(stream), peer_text, state);
    asio::co_spawn(connections, std::move(serving),
                   [peer = std::move(peer_text)](std::exception_ptr failure) {
                     if (!failure) return;
                     try {
                       std::rethrow_exception(failure);
                     } catch (const std::exception& e) {
                       platform::logger(platform::kLogCardDavServer)
                           ->debug("carddav connection {} closed: handler: {}", peer, e.what());
                     }
                   });
  }
}

}  // namespace kinroll::carddav
