/*
 * Finds the daemon's CardDAV server through local files and sends it a single listing request. The
 * port file gives the port and the token file the password for Basic authentication, both read
 * with a small size limit. request_resource_ids combines them into a PROPFIND on the loopback
 * address and waits for the whole answer. It needs only the status, since the listing is requested
 * for its effect in the daemon, and failures surface as CtlError.
 */
#include "ctl/carddav_link.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <charconv>

#include "ctl/ctl_error.hpp"
#include "main/app_paths.hpp"
#include "platform/bounded_read.hpp"
#include "platform/crypto.hpp"

namespace kinroll::ctl {
namespace {

namespace http = boost::beast::http;

constexpr std::size_t kSmallFileLimit = 4096;
// The listing holds one short entry per contact.
constexpr std::uint64_t kListingLimit = std::uint64_t{256} << 20;

// Cuts whitespace at the end only. Text that is all whitespace has no last other character, so it
// is erased from 0 and comes back empty.
std::string trimmed(std::string text) {
  const auto end = text.find_last_not_of(" \t\r\n");
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

}  // namespace

std::optional<std::uint16_t> carddav_port() {
  const auto paths = resolve_app_paths();
  if (!paths.port_file) return std::nullopt;
  const auto text = platform::read_regular_file(*paths.port_file, kSmallFileLimit);
  if (!text) return std::nullopt;
  const auto digits = trimmed(*text);
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // The whole text must be one number that fits 16 bits: "8080" passes, while "8080x" stops early,
  // "70000" is out of range and "0" is no port to connect to.
  if (error != std::errc() || end != digits.data() + digits.size() || port == 0) {
    return std::nullopt;
  }
  return port;
}

std::string carddav_url(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/addressbook/main/";
}

std::filesystem::path token_file() {
  return resolve_app_paths().token_path;
}

void request_resource_ids() {
  const auto port = carddav_port();
  if (!port) {
    throw CtlError(
        "cannot reach the daemon's CardDAV server (no port file); it is needed once to give "
        "contacts their CardDAV ids: restart the daemon with XDG_RUNTIME_DIR set");
  }
  const auto token = platform::read_regular_file(token_file(), kSmallFileLimit);
  if (!token) {
    throw CtlError("cannot read the CardDAV token file " + token_file().string());
  }
  try {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), *port});
    http::request<http::string_body> request(http::verb::propfind, "/addressbook/main/", 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(*port));
    // The token is trimmed because a newline at the end of its file would otherwise be encoded as
    // part of the password.
    request.set(
        http::field::authorization,
        "Basic " + platform::base64_encode(std::string(kCardDavUser) + ":" + trimmed(*token)));
    request.set("Depth", "1");
    request.set(http::field::content_type, "application/xml; charset=utf-8");
    request.body() =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:getetag/></D:prop></D:propfind>";
    // Sets Content-Length from the body, so it has to come after the body is assigned.
    request.prepare_payload();
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Must be set before the read: Beast's default limit for a response body is far smaller and
    // would fail a long listing.
    parser.body_limit(kListingLimit);
    http::read(socket, buffer, parser);
    const auto status = parser.get().result_int();
    // 207 Multi-Status is the success answer to a PROPFIND. The CtlError thrown here is not a
    // system_error, so it passes the handler below unchanged.
    if (status != 207) {
      throw CtlError("the daemon's CardDAV server answered " + std::to_string(status) +
                     " when listing the address book");
    }
  } catch (const boost::system::system_error& error) {
    throw CtlError(std::string("cannot list the address book over CardDAV: ") + error.what());
  }
}

}  // namespace kinroll::ctl
