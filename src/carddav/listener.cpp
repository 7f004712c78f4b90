#include "carddav/listener.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/atomic_file.hpp"
#include "platform/error_chain.hpp"
#include "platform/path_text.hpp"

namespace kinroll::carddav {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

void check(const boost::system::error_code& ec) {
  if (ec) platform::throw_os_error(ec.value());
}

tcp::acceptor bind_loopback(const asio::any_io_executor& executor) {
  return platform::with_context("binding 127.0.0.1:0", [&] {
    tcp::acceptor acceptor(executor);
    boost::system::error_code ec;
    const tcp::endpoint wanted(asio::ip::address_v4::loopback(), 0);
    acceptor.open(wanted.protocol(), ec);
    check(ec);
    acceptor.bind(wanted, ec);
    check(ec);
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    check(ec);
    return acceptor;
  });
}

}  // namespace

void write_port_file(const std::filesystem::path& port_file, unsigned short port) {
  const auto dir = port_file.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) platform::throw_os_error(ec);
  if (::chmod(dir.c_str(), 0700) != 0) platform::throw_os_error(errno);
  auto temporary = port_file;
  temporary.replace_extension("port.tmp");
  platform::write_file_atomically(port_file, temporary, std::to_string(port) + "\n", 0600, false);
}

BoundListener bind_carddav_listener(const asio::any_io_executor& executor,
                                    const std::optional<std::filesystem::path>& port_file) {
  return platform::with_context("binding CardDAV listener", [&] {
    auto acceptor = bind_loopback(executor);
    const auto endpoint = platform::with_context("reading bound port", [&] {
      boost::system::error_code ec;
      auto bound = acceptor.local_endpoint(ec);
      check(ec);
      return bound;
    });
    if (port_file) {
      platform::with_context("writing port file " + platform::display_path(*port_file),
                             [&] { write_port_file(*port_file, endpoint.port()); });
    }
    return BoundListener{std::move(acceptor), endpoint};
  });
}

}  // namespace kinroll::carddav
