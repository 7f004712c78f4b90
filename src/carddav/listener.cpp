/*
 * Opens the loopback socket the server accepts on and publishes its port in a small text file.
 * Binding tries the wanted port first, falls back to one the kernel picks, then asks the socket
 * for its real port before writing it out. Binding neither reads nor updates the remembered port:
 * a caller has to read it, pass it in and store the resulting port itself.
 */
#include "carddav/listener.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/atomic_file.hpp"
#include "platform/bounded_read.hpp"
#include "platform/decimal.hpp"
#include "platform/error_chain.hpp"
#include "platform/logging.hpp"
#include "platform/path_text.hpp"
#include "platform/private_dirs.hpp"
#include "platform/utf8.hpp"

namespace kinroll::carddav {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// A port file is a few digits; anything much bigger is not one.
constexpr std::size_t kMaxPortFileBytes = 64;

void check(const boost::system::error_code& ec) {
  if (ec) platform::throw_os_error(ec.value());
}

// Port 0 asks the kernel for a free port. If any step throws, the acceptor's destructor closes the
// half-prepared socket.
tcp::acceptor bind_loopback(const asio::any_io_executor& executor, std::uint16_t port) {
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  const tcp::endpoint wanted(asio::ip::address_v4::loopback(), port);
  acceptor.open(wanted.protocol(), ec);
  check(ec);
  // Connections of the last run may still linger on its port (TIME_WAIT); they must not
  // keep it from being bound again. A socket listening there still does.
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  check(ec);
  acceptor.bind(wanted, ec);
  check(ec);
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  check(ec);
  return acceptor;
}

std::string port_text(unsigned short port) {
  return std::to_string(port) + "\n";
}

}  // namespace

void write_port_file(const std::filesystem::path& port_file, unsigned short port) {
  const auto dir = port_file.parent_path();
  platform::create_private_dirs(dir);
  // chmod also narrows a directory that already existed with a wider mode. A bare file name has an
  // empty parent path, which chmod rejects, so `port_file` needs a directory part.
  if (::chmod(dir.c_str(), 0700) != 0) platform::throw_os_error(errno);
  auto temporary = port_file;
  temporary.replace_extension("port.tmp");
  platform::write_file_atomically(port_file, temporary, port_text(port), 0600, false);
}

std::optional<std::uint16_t> read_remembered_port(const std::filesystem::path& file) {
  const auto text = platform::read_regular_file(file, kMaxPortFileBytes);
  if (!text) return std::nullopt;
  const auto value = platform::parse_u64(platform::trim_unicode_space(*text));
  // The range is checked before narrowing: 70000 cast to 16 bits would become 4464. A file holding
  // 49152 gives that port, while one holding 80 gives nothing.
  if (!value || *value < kLowestRememberedPort || *value > UINT16_MAX) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

void remember_port(const std::filesystem::path& file, unsigned short port) {
  auto temporary = file;
  temporary += ".tmp";
  platform::write_file_atomically(file, temporary, port_text(port), 0600, false);
}

BoundListener bind_carddav_listener(const asio::any_io_executor& executor,
                                    const std::optional<std::filesystem::path>& port_file,
                                    std::optional<std::uint16_t> wanted_port) {
  return platform::with_context("binding CardDAV listener", [&] {
    std::optional<tcp::acceptor> acceptor;
    if (wanted_port) {
      try {
        acceptor = bind_loopback(executor, *wanted_port);
      } catch (...) {
        platform::logger(platform::kLogCardDav)
            ->info("CardDAV port {} of the last run is not free ({}); binding another",
                   *wanted_port, platform::chain_one_line(std::current_exception()));
      }
    }
    // A failed attempt throws before the assignment, so the acceptor is still empty here, just as
    // when no port was wanted.
    if (!acceptor) {
      acceptor =
          platform::with_context("binding 127.0.0.1:0", [&] { return bind_loopback(executor, 0); });
    }
    const auto endpoint = platform::with_context("reading bound port", [&] {
      boost::system::error_code ec;
      auto bound = acceptor->local_endpoint(ec);
      check(ec);
      return bound;
    });
    // The socket is already listening here, so a client that reads the file can connect at once.
    // If writing fails, the exception destroys the acceptor and frees the port.
    if (port_file) {
      platform::with_context("writing port file " + platform::display_path(*port_file),
                             [&] { write_port_file(*port_file, endpoint.port()); });
    }
    return BoundListener{std::move(*acceptor), endpoint};
  });
}

}  // namespace kinroll::carddav
