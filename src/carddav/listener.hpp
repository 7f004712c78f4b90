#pragma once
// Start-up glue of the CardDAV server: the loopback listener and the port file that tells
// local clients where it is.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <optional>

namespace kinroll::carddav {

struct BoundListener {
  boost::asio::ip::tcp::acceptor acceptor;
  boost::asio::ip::tcp::endpoint endpoint;
};

// Binds 127.0.0.1 on a port the kernel picks and publishes the port in `port_file` when there
// is one. Failures carry "binding CardDAV listener" and the failed step.
BoundListener bind_carddav_listener(const boost::asio::any_io_executor& executor,
                                    const std::optional<std::filesystem::path>& port_file);

// The port in decimal and a line feed, mode 0600, in a directory of mode 0700, replaced
// atomically.
void write_port_file(const std::filesystem::path& port_file, unsigned short port);

}  // namespace kinroll::carddav
