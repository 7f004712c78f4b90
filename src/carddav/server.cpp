#include "carddav/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <chrono>
#include <optional>

#include "carddav/admission.hpp"
#include "carddav/handler.hpp"
#include "carddav/identifiers.hpp"
#include "carddav/responses.hpp"
#include "platform/clock.hpp"
#include "platform/logging.hpp"

namespace kinroll::carddav {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

namespace {

constexpr auto kAwaitTuple = asio::as_tuple(asio::use_awaitable);

std::string endpoint_text(const tcp::endpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

// Compared by value: accept errors are the system's errno values.
bool out_of_descriptors(const boost::system::error_code& ec) {
  return ec.category() == boost::system::system_category() &&
         (ec.value() == EMFILE || ec.value() == ENFILE);
}

void log_closed(const std::string& peer, const boost::system::error_code& error) {
  platform::logger(platform::kLogCardDavServer)
      ->debug("carddav connection {} closed: {}", peer, http_error_text(error));
}

// A failure of the request itself (too large, malformed) rather than of the connection: the
// client is still there to read an answer.
bool is_request_fault(const boost::system::error_code& ec) {
  return ec.category() == make_error_code(http::error::end_of_stream).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// A header that outgrew the header limit or, with what came after it, the buffer.
bool is_header_too_large(const boost::system::error_code& ec) {
  return ec == http::error::header_limit || ec == http::error::buffer_overflow;
}

// Writes `response` with its Date; the body of an answer to HEAD is dropped, its headers kept.
// Unless `keep_alive`, it is the last answer and the sending side closes after it. False when
// the connection failed.
asio::awaitable<bool> send_response(tcp::socket& stream, Response& response, bool to_head,
                                    bool keep_alive, const std::string& peer) {
  if (to_head) response.body().clear();
  response.set(http::field::date, http_date(platform::now_millis()));
  response.keep_alive(keep_alive);
  auto [error, written] = co_await http::async_write(stream, response, kAwaitTuple);
  if (error) {
    log_closed(peer, error);
    co_return false;
  }
  if (!keep_alive) {
    boost::system::error_code ignored;
    stream.shutdown(tcp::socket::shutdown_send, ignored);
  }
  co_return keep_alive;
}

// Serves the next request of the connection; false when the connection is to end.
asio::awaitable<bool> serve_request(tcp::socket& stream, beast::flat_buffer& buffer,
                                    const std::string& peer, const CardDavState& state) {
  // Destroyed last: a big answer has been written and freed when it asks for a trim.
  std::optional<platform::BigJobWatch> watch;
  http::request_parser<http::string_body> parser;
  parser.header_limit(kMaxHeaderBytes);
  // The announced length is judged once the credentials are known.
  parser.body_limit(boost::none);
  auto [read_error, header_bytes] =
      co_await http::async_read_header(stream, buffer, parser, kAwaitTuple);
  if (read_error == http::error::end_of_stream) co_return false;
  if (read_error) {
    log_closed(peer, read_error);
    if (is_header_too_large(read_error)) {
      auto refusal = header_too_large_response();
      auto sending = send_response(stream, refusal, false, false, peer);
      co_await std::move(sending);
    }
    co_return false;
  }

  std::optional<platform::WorkCount::Hold> in_progress;
  if (state.in_progress) in_progress.emplace(state.in_progress->hold());
  const bool to_head = parser.get().method() == http::verb::head;
  // A body left unread cannot be skipped safely, so the connection ends after the answer.
  const bool body_announced = !parser.is_done();
  bool keep_alive = parser.get().keep_alive();
  const std::optional<std::string> no_body_error;
  std::optional<Response> response;
  boost::system::error_code body_error;
  std::optional<std::uint64_t> content_length;
  if (const auto announced = parser.content_length()) content_length = *announced;
  switch (plan_body(parser.get(), content_length, state.token, state.writable)) {
    case BodyPlan::Unauthorized:
      response = unauthorized_response();
      keep_alive = keep_alive && !body_announced;
      break;
    case BodyPlan::AnswerUnread: {
      auto answering = respond(parser.get(), no_body_error, state);
      response = co_await std::move(answering);
      keep_alive = keep_alive && !body_announced;
      break;
    }
    case BodyPlan::TooLarge:
      body_error = http::error::body_limit;
      break;
    case BodyPlan::Read:
      if (body_announced) {
        if (expects_continue(parser.get())) {
          http::response<http::empty_body> go_on{http::status::continue_, 11};
          auto [error, written] = co_await http::async_write(stream, go_on, kAwaitTuple);
          if (error) {
            log_closed(peer, error);
            co_return false;
          }
        }
        parser.body_limit(body_limit_of(parser.get()));
        auto [error, body_bytes] = co_await http::async_read(stream, buffer, parser, kAwaitTuple);
        if (error && !is_request_fault(error)) {
          log_closed(peer, error);
          co_return false;
        }
        body_error = error;
      }
      break;
  }

  if (body_error) {
    log_closed(peer, body_error);
    const auto request = parser.release();
    auto answering = answer_unreadable_body(request, body_error, state);
    response = co_await std::move(answering);
    keep_alive = false;
  } else if (!response) {
    watch.emplace(state.trimmer);
    const auto request = parser.release();
    auto answering = respond(request, no_body_error, state);
    response = co_await std::move(answering);
  }
  // Counted until it is sent or the client is gone: the bytes held, each block once.
  std::optional<AnswerBudget::Hold> held;
  if (state.budget) held.emplace(state.budget->hold(response->body().held()));
  auto sending = send_response(stream, *response, to_head, keep_alive, peer);
  co_return co_await std::move(sending);
}

}  // namespace

asio::awaitable<void> serve_connection(tcp::socket stream, std::string peer,
                                       CardDavStateHandle state) {
  beast::flat_buffer buffer(kMaxBufferedBytes);
  for (;;) {
    auto serving = serve_request(stream, buffer, peer, *state);
    if (!co_await std::move(serving)) co_return;
  }
}

asio::awaitable<void> serve_carddav(tcp::acceptor listener, asio::any_io_executor connections,
                                    CardDavStateHandle state) {
  const auto log = platform::logger(platform::kLogCardDavServer);
  asio::steady_timer pause(listener.get_executor());
  for (;;) {
    auto [error, stream] = co_await listener.async_accept(connections, kAwaitTuple);
    // Cancelled: the daemon is shutting down.
    if (error == asio::error::operation_aborted) co_return;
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
                     } catch (...) {
                       platform::logger(platform::kLogCardDavServer)
                           ->debug("carddav connection {} closed: handler failed", peer);
                     }
                   });
  }
}

}  // namespace kinroll::carddav
