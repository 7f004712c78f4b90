#include "carddav/server.hpp"

#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "carddav/admission.hpp"
#include "carddav/connection_roster.hpp"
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

// An operation's failure as an error code in `error`, not an exception.
auto into(boost::system::error_code& error) {
  return asio::redirect_error(asio::use_awaitable, error);
}

// Out of descriptors, an immediate retry of accept fails the same way: the loop waits this long
// for some to close. A few failures a second in the log, and no spinning.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

using Parser = http::request_parser<RequestBody>;

// One accepted connection, served on its own strand.
struct Connection {
  Connection(tcp::socket socket, std::string peer_text)
      : stream(std::move(socket)), peer(std::move(peer_text)) {}

  beast::tcp_stream stream;
  beast::flat_buffer buffer{kMaxBufferedBytes};
  std::string peer;
  // A request on it carried the token: it may stay idle between requests and is never shed.
  bool authenticated = false;
  // Its place among the open connections; none for a connection served on its own.
  std::optional<ConnectionRoster::Ticket> ticket;
};

// The step of a request a bound applies to.
enum class Step { Idle, Header, Body, Answer };

std::string timeout_text(Step step, const ConnectionBounds& bounds) {
  const auto rate = std::to_string(kMinBytesPerSecond / 1024) + " KiB/s after " +
                    duration_text(bounds.transfer_grace);
  switch (step) {
    case Step::Idle:
      return "timeout: idle for " + duration_text(bounds.idle);
    case Step::Header:
      return "timeout: no whole request header within " + duration_text(bounds.header);
    case Step::Body:
      return "timeout: body slower than " + rate;
    case Step::Answer:
      break;
  }
  return "timeout: answer read slower than " + rate;
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

// Compared by value: accept errors are the system's errno values.
bool out_of_descriptors(const boost::system::error_code& ec) {
  return ec.category() == boost::system::system_category() &&
         (ec.value() == EMFILE || ec.value() == ENFILE);
}

// The soft limit on this process's descriptors.
std::size_t descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

void log_closed(const std::string& peer, const std::string& reason) {
  platform::logger(platform::kLogCardDavServer)
      ->debug("carddav connection {} closed: {}", peer, reason);
}

// A connection ended by `error` during `step`. One that was shed (its operation aborted) has
// been logged by whoever shed it.
void log_closed(const Connection& connection, const boost::system::error_code& error, Step step,
                const ConnectionBounds& bounds) {
  if (error == asio::error::operation_aborted) return;
  if (error == boost::system::errc::not_enough_memory) {
    platform::logger(platform::kLogCardDavServer)
        ->warn("carddav connection {} closed: out of memory for its request body", connection.peer);
    return;
  }
  log_closed(connection.peer,
             error == beast::error::timeout ? timeout_text(step, bounds) : http_error_text(error));
}

// Closes `connection` on its strand, if it is still open.
ConnectionRoster::Shed shed_closer(const std::shared_ptr<Connection>& connection) {
  return
      [weak = std::weak_ptr<Connection>(connection), executor = connection->stream.get_executor()] {
        asio::post(executor, [weak] {
          const auto open = weak.lock();
          if (!open) return;
          log_closed(open->peer, "shed: too many connections, this one not authenticated");
          open->stream.close();
        });
      };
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

// Reads the next request's header. An authenticated connection may first stay idle; once a
// byte has come, or on a connection that never authenticated, the whole header must be in
// within the header bound. A client that closes between requests ends with end_of_stream.
asio::awaitable<std::pair<boost::system::error_code, Step>> read_header(
    Connection& connection, Parser& parser, const ConnectionBounds& bounds) {
  auto& buffer = connection.buffer;
  if (connection.authenticated && buffer.size() == 0) {
    connection.stream.expires_after(bounds.idle);
    boost::system::error_code error;
    const auto received = co_await connection.stream.async_read_some(
        buffer.prepare(beast::read_size(buffer, kMaxBufferedBytes)), into(error));
    if (error == asio::error::eof) co_return std::pair{http::error::end_of_stream, Step::Idle};
    if (error) co_return std::pair{error, Step::Idle};
    buffer.commit(received);
  }
  connection.stream.expires_after(bounds.header);
  boost::system::error_code error;
  co_await http::async_read_header(connection.stream, buffer, parser, into(error));
  co_return std::pair{error, Step::Header};
}

// Reads the rest of the body, which must keep coming at the least rate once the grace is over.
asio::awaitable<boost::system::error_code> read_body(Connection& connection, Parser& parser,
                                                     const ConnectionBounds& bounds) {
  const auto start = std::chrono::steady_clock::now();
  if (const auto announced = parser.content_length()) {
    // Its length known, the body is read straight from the socket against one deadline for that
    // many bytes: the stream's timer, armed and cancelled for every read, cost a third of a
    // 20 KB card's PUT in hops between the threads.
    // The deadline closes the socket, which ends the read; both run on the connection's strand.
    const auto timed_out = std::make_shared<bool>(false);
    const auto read_done = std::make_shared<bool>(false);
    asio::steady_timer deadline(connection.stream.get_executor());
    deadline.expires_at(start + transfer_time(bounds, *announced));
    deadline.async_wait([&socket = connection.stream.socket(), timed_out,
                         read_done](boost::system::error_code cancelled) {
      if (cancelled || *read_done) return;
      *timed_out = true;
      boost::system::error_code ignored;
      socket.close(ignored);
    });
    boost::system::error_code error;
    co_await http::async_read(connection.stream.socket(), connection.buffer, parser, into(error));
    *read_done = true;
    deadline.cancel();
    co_return *timed_out ? beast::error::timeout : error;
  }
  std::uint64_t received = 0;
  while (!parser.is_done()) {
    connection.stream.expires_at(start + transfer_time(bounds, received));
    boost::system::error_code error;
    const auto consumed =
        co_await http::async_read_some(connection.stream, connection.buffer, parser, into(error));
    if (error) co_return error;
    received += consumed;
  }
  co_return boost::system::error_code{};
}

// Writes `response` with its Date; the body of an answer to HEAD is dropped, its headers kept.
// Unless `keep_alive`, it is the last answer and the sending side closes after it. False when
// the connection failed.
asio::awaitable<bool> send_response(Connection& connection, Response& response, bool to_head,
                                    bool keep_alive, const ConnectionBounds& bounds) {
  if (to_head) response.body().clear();
  response.set(http::field::date, http_date(platform::now_millis()));
  response.keep_alive(keep_alive);
  connection.stream.expires_after(transfer_time(bounds, response.body().size()));
  boost::system::error_code error;
  co_await http::async_write(connection.stream, response, into(error));
  if (error) {
    log_closed(connection, error, Step::Answer, bounds);
    co_return false;
  }
  if (!keep_alive) {
    boost::system::error_code ignored;
    connection.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }
  co_return keep_alive;
}

// Serves the next request of the connection; false when the connection is to end.
asio::awaitable<bool> serve_request(Connection& connection, const CardDavState& state) {
  const auto& bounds = state.bounds;
  // Destroyed last: a big answer has been written and freed when it asks for a trim.
  std::optional<platform::BigJobWatch> watch;
  Parser parser;
  parser.header_limit(kMaxHeaderBytes);
  // The announced length is judged once the credentials are known. (Boost 1.74's parser takes
  // an empty limit for a limit of zero.)
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  auto reading = read_header(connection, parser, bounds);
  const auto [read_error, step] = co_await std::move(reading);
  if (read_error == http::error::end_of_stream) co_return false;
  if (read_error) {
    log_closed(connection, read_error, step, bounds);
    if (is_header_too_large(read_error)) {
      auto refusal = header_too_large_response();
      auto sending = send_response(connection, refusal, false, false, bounds);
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
  // Counted from before the body is read until its request is answered.
  std::optional<BodyBudget::Hold> body_held;
  const auto plan = plan_body(parser.get(), content_length, state.token, state.writable);
  if (plan != BodyPlan::Unauthorized && !connection.authenticated) {
    connection.authenticated = true;
    if (connection.ticket) connection.ticket->authenticated();
  }
  switch (plan) {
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
        const auto limit = body_limit_of(parser.get());
        if (state.bodies) {
          // A body in chunks may come to its limit.
          auto reserving = state.bodies->reserve(content_length.value_or(limit));
          body_held.emplace(co_await std::move(reserving));
        }
        if (expects_continue(parser.get())) {
          http::response<http::empty_body> go_on{http::status::continue_, 11};
          connection.stream.expires_after(bounds.transfer_grace);
          boost::system::error_code error;
          co_await http::async_write(connection.stream, go_on, into(error));
          if (error) {
            log_closed(connection, error, Step::Answer, bounds);
            co_return false;
          }
        }
        parser.body_limit(limit);
        auto reading_body = read_body(connection, parser, bounds);
        const auto error = co_await std::move(reading_body);
        if (error && !is_request_fault(error)) {
          log_closed(connection, error, Step::Body, bounds);
          co_return false;
        }
        body_error = error;
      }
      break;
  }

  if (body_error) {
    log_closed(connection.peer, http_error_text(body_error));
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
  body_held.reset();
  // Counted until it is sent or the client is gone: the bytes held, each block once.
  std::optional<AnswerBudget::Hold> held;
  if (state.budget) held.emplace(state.budget->hold(response->body().held()));
  auto sending = send_response(connection, *response, to_head, keep_alive, bounds);
  co_return co_await std::move(sending);
}

asio::awaitable<void> serve(std::shared_ptr<Connection> connection, CardDavStateHandle state) {
  for (;;) {
    auto serving = serve_request(*connection, *state);
    if (!co_await std::move(serving)) co_return;
  }
}

void log_task_failure(const std::string& peer, std::exception_ptr failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    log_closed(peer, std::string("handler: ") + e.what());
  } catch (...) {
    log_closed(peer, "handler failed");
  }
}

}  // namespace

asio::awaitable<void> serve_connection(tcp::socket stream, std::string peer,
                                       CardDavStateHandle state) {
  auto serving =
      serve(std::make_shared<Connection>(std::move(stream), std::move(peer)), std::move(state));
  co_await std::move(serving);
}

asio::awaitable<void> serve_carddav(std::shared_ptr<tcp::acceptor> listener,
                                    asio::any_io_executor connections, CardDavStateHandle state) {
  const auto log = platform::logger(platform::kLogCardDavServer);
  const auto roster = ConnectionRoster::create(connections_allowed(descriptor_limit()));
  asio::steady_timer pause(listener->get_executor());
  for (;;) {
    // Each connection on a strand of its own, where it can also be shed.
    boost::system::error_code error;
    auto stream = co_await listener->async_accept(asio::make_strand(connections), into(error));
    // Cancelled: the daemon is shutting down.
    if (error == asio::error::operation_aborted) co_return;
    if (error) {
      log->warn("carddav accept failed: {}", error.message());
      if (out_of_descriptors(error)) {
        // A connection that never authenticated makes room for the next.
        roster->shed_oldest();
        pause.expires_after(kAcceptPause);
        boost::system::error_code ignored;
        co_await pause.async_wait(into(ignored));
      }
      continue;
    }
    boost::system::error_code peer_error;
    const auto peer = stream.remote_endpoint(peer_error);
    auto connection = std::make_shared<Connection>(
        std::move(stream), peer_error ? std::string("unknown") : endpoint_text(peer));
    connection->ticket.emplace(roster->enter(shed_closer(connection)));
    const auto executor = connection->stream.get_executor();
    auto serving = serve(connection, state);
    asio::co_spawn(executor, std::move(serving),
                   [peer = connection->peer](std::exception_ptr failure) {
                     log_task_failure(peer, std::move(failure));
                   });
  }
}

}  // namespace kinroll::carddav
