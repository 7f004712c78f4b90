#pragma once
// The CardDAV server's outer shell: the accept loop and the HTTP/1.1 session of one
// connection.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "carddav/carddav_state.hpp"

namespace kinroll::carddav {

// The largest request body read; a larger one is answered with 400 and the connection closes.
inline constexpr std::uint64_t kMaxRequestBody = 64ull * 1024 * 1024;

// Accepts connections for the life of the process, each served by its own task on
// `connections` (the shared executor). Never returns.
boost::asio::awaitable<void> serve_carddav(boost::asio::ip::tcp::acceptor listener,
                                           boost::asio::any_io_executor connections,
                                           CardDavStateHandle state);

// Serves one connection until the client closes it or it fails; `peer` is for log text only.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket stream, std::string peer,
                                              CardDavStateHandle state);

}  // namespace kinroll::carddav
