/*
 * Sends raw request bytes over a blocking IPv4 socket and parses what comes back. Reads go through
 * receive(), which waits in poll first; fill() adds what it got to pending_, and read_response()
 * takes one response off the front of that buffer. Bytes beyond that response stay there for the
 * next call, so responses must be read in the order of their requests, with the right `head` flag
 * for each. listen_on() stands apart and only occupies a port.
 */
#include "http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform/crypto.hpp"

namespace kinroll::testing {

namespace {

// The cast to unsigned char matters because std::tolower is undefined for negative values, which a
// plain char above 0x7F can have.
bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<std::string> HttpResponse::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::string HttpResponse::header_names() const {
  std::string names;
  for (const auto& [key, value] : headers) {
    // Date changes from one response to the next, so leaving it out lets a test compare the list
    // with a fixed string.
    if (iequals(key, "Date")) continue;
    names += (names.empty() ? "" : ", ") + key;
  }
  return names;
}

HttpConnection::HttpConnection(std::uint16_t port, const std::string& address) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    // close() may overwrite errno, so it is saved first. The descriptor is closed by hand because
    // the destructor does not run for an object whose constructor throws.
    const int error = errno;
    ::close(fd_);
    throw std::system_error(error, std::generic_category(), "connect " + address);
  }
}

platform::UniqueFd listen_on(std::uint16_t port, const std::string& address) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw std::system_error(errno, std::generic_category(), "socket");
  const int on = 1;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
  // SO_REUSEADDR has to be set before bind to have an effect on it. The chain stops at the first
  // failing call.
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(fd.get(), 8) != 0) {
    throw std::system_error(errno, std::generic_category(),
                            "listening on " + address + ":" + std::to_string(port));
  }
  return fd;
}

HttpConnection::~HttpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

void HttpConnection::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE exception instead of a
    // SIGPIPE that would end the test process. A short write only advances `done`, and the loop
    // sends the rest.
    const auto n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "send");
    }
    done += static_cast<std::size_t>(n);
  }
}

std::size_t HttpConnection::receive(char* into, std::size_t room,
                                    std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready == 0) throw std::runtime_error("timed out waiting for the server");
  const auto n = ::recv(fd_, into, room, 0);
  if (n < 0) {
    // A reset counts as end of stream too: TCP may send one instead of an orderly close, for
    // example when the server closes with unread input.
    if (errno == ECONNRESET) return 0;
    throw std::system_error(errno, std::generic_category(), "recv");
  }
  return static_cast<std::size_t>(n);
}

bool HttpConnection::fill(std::chrono::milliseconds timeout) {
  char chunk[65536];
  const auto n = receive(chunk, sizeof chunk, timeout);
  pending_.append(chunk, n);
  return n > 0;
}

HttpResponse HttpConnection::read_response(bool head, std::chrono::milliseconds timeout) {
  std::size_t end;
  // pending_ is searched before the socket is read, so a response that is already buffered needs
  // no further input.
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(timeout)) throw std::runtime_error("connection closed before a response");
  }
  HttpResponse response;
  const std::string head_text = pending_.substr(0, end);
  pending_.erase(0, end + 4);
  std::size_t line_end = head_text.find("\r\n");
  const std::string status_line = head_text.substr(0, line_end);
  if (status_line.rfind("HTTP/1.1 ", 0) != 0) throw std::runtime_error("bad status line");
  // "HTTP/1.1 " is 9 characters long, so the three digits start at index 9: "HTTP/1.1 207
  // Multi-Status" gives 207.
  response.status = std::stoi(status_line.substr(9, 3));
  // line_end is the line break before the next header. For "HTTP/1.1 200 OK\r\nA: 1" it is 15, so
  // the header starts at 17; the search from there finds no further break, and the loop ends after
  // this line.
  while (line_end != std::string::npos) {
    const auto start = line_end + 2;
    line_end = head_text.find("\r\n", start);
    const auto line = head_text.substr(
        start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) throw std::runtime_error("bad header line: " + line);
    auto value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    response.headers.emplace_back(line.substr(0, colon), value);
  }
  const auto length = response.header("Content-Length");
  // A HEAD answer may state the length of a body it does not carry, and waiting for that body
  // would time out. Without Content-Length the body is left empty.
  const std::size_t body_size = (head || !length) ? 0 : std::stoul(*length);
  // The body is received in place: a long answer copied chunk by chunk into a growing buffer
  // cost this process more than the server took to send it.
  const auto buffered = std::min(body_size, pending_.size());
  response.body.resize(body_size);
  pending_.copy(response.body.data(), buffered);
  // With a body of 10 and 14 bytes pending, 10 are taken and 4 stay for the next response.
  pending_.erase(0, buffered);
  // Each read asks for no more than the body still lacks, so it cannot swallow the start of the
  // next response.
  for (auto have = buffered; have < body_size;) {
    const auto n = receive(response.body.data() + have, body_size - have, timeout);
    if (n == 0) throw std::runtime_error("connection closed inside a body");
    have += n;
  }
  return response;
}

// Data that still arrives is kept in pending_ and restarts the wait, so `timeout` limits each
// silence, not the whole call. A timeout or a socket error gives false, as std::system_error is a
// std::runtime_error.
bool HttpConnection::closed_by_peer(std::chrono::milliseconds timeout) {
  try {
    while (fill(timeout)) {
    }
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

std::string basic_authorization(const std::string& user, const std::string& password) {
  return "Basic " + platform::base64_encode(user + ":" + password);
}

}  // namespace kinroll::testing
