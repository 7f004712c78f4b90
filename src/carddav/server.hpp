#pragma once
// The CardDAV server's outer shell: the accept loop and the HTTP/1.1 session of one
// connection.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "carddav/carddav_state.hpp"

namespace kinroll::carddav {

// The largest request line and header fields.
inline constexpr std::uint32_t kMaxHeaderBytes = 8 * 1024;
// The most a connection's read buffer holds. Bodies go straight to the request, so what waits
// here is a header, a chunk-size line or a trailer: each of them must fit, and none may grow
// past this. Answered 431 (header) or 400 (chunk line, trailer), then closed.
inline constexpr std::size_t kMaxBufferedBytes = kMaxHeaderBytes;

// Accepts connections until `listener` is closed (the daemon shutting down), each served by its own
// task on a strand of `connections` (the shared executor); the connections already accepted go on.
// Near the descriptor limit, the oldest connections that never authenticated are closed to make
// room.
boost::asio::awaitable<void> serve_carddav(std::shared_ptr<boost::asio::ip::tcp::acceptor> listener,
                                           boost::asio::any_io_executor connections,
                                           CardDavStateHandle state);

// Serves one connection until the client closes it, it fails or one of the bounds of
// `state` runs out; `peer` is for log text only.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket stream, std::string peer,
                                              CardDavStateHandle state);

}  // namespace kinroll::carddav
