#pragma once
// Start-up glue of the CardDAV server: the loopback listener, the port file that tells local
// clients where it is, and the port remembered for the next run.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace kinroll::carddav {

struct BoundListener {
  boost::asio::ip::tcp::acceptor acceptor;
  boost::asio::ip::tcp::endpoint endpoint;
};

// Binds 127.0.0.1 on `wanted_port` when there is one and it is free (an info record under
// kinroll::carddav when it is not), else on a port the kernel picks, and publishes the port
// in `port_file` when there is one. Failures carry "binding CardDAV listener" and the failed
// step.
BoundListener bind_carddav_listener(const boost::asio::any_io_executor& executor,
                                    const std::optional<std::filesystem::path>& port_file,
                                    std::optional<std::uint16_t> wanted_port = std::nullopt);

// The port in decimal and a line feed, mode 0600, in a directory of mode 0700, replaced
// atomically.
void write_port_file(const std::filesystem::path& port_file, unsigned short port);

// Ports below this are never bound again from the remembered file.
inline constexpr std::uint16_t kLowestRememberedPort = 1024;

// The port in `file` (as write_port_file writes it, white space around it allowed) when it
// is a valid port of kLowestRememberedPort or above; nothing for a missing, unreadable or
// invalid file.
std::optional<std::uint16_t> read_remembered_port(const std::filesystem::path& file);

// Writes `port` to `file` as the port file is written, in the directory as it is. Throws
// the operating-system error.
void remember_port(const std::filesystem::path& file, unsigned short port);

}  // namespace kinroll::carddav
