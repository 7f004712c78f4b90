#pragma once
// A plain HTTP/1.1 client over one TCP connection, written at the byte level so that tests see
// exactly what the server sends: status, headers in order, body.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.hpp"

namespace kinroll::testing {

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;

  // The value of the first header named `name` (case-insensitive), if any.
  std::optional<std::string> header(const std::string& name) const;
  // The header names in order, without Date, joined by ", ".
  std::string header_names() const;
};

class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port, const std::string& address = "127.0.0.1");
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  void send(const std::string& bytes);
  // Reads one response; `head` when it answers a HEAD (no body follows). Throws on timeout or
  // when the connection closes before a whole response arrived.
  HttpResponse read_response(bool head = false,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // True when the server closed the connection (end of stream) within `timeout`.
  bool closed_by_peer(std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  // What one read gives, up to `room` bytes; 0 at end of stream.
  std::size_t receive(char* into, std::size_t room, std::chrono::milliseconds timeout);
  bool fill(std::chrono::milliseconds timeout);  // false at end of stream

  int fd_ = -1;
  std::string pending_;
};

// A listener on `address`:`port` that never accepts, as another local user could bind it
// (with SO_REUSEADDR, so that connections of an ended daemon lingering there do not stop
// it). Throws std::runtime_error when the port cannot be bound.
platform::UniqueFd listen_on(std::uint16_t port, const std::string& address = "127.0.0.1");

// "Basic " + Base64 of "user:password".
std::string basic_authorization(const std::string& user, const std::string& password);

}  // namespace kinroll::testing
