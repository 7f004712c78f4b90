#pragma once
// CardDAV requests written as clients write them, and the checks every answer must pass, so
// that a broken server can neither look fast in a benchmark nor pass a soak.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "carddav_fixture.hpp"
#include "http_client.hpp"

namespace kinroll::testing {

// Complete request bytes, authorised; built before a clock starts. With `close_connection`
// every request asks the server to close the connection after its answer.
class DavRequests {
 public:
  explicit DavRequests(std::string authorization, bool close_connection = false)
      : authorization_(std::move(authorization)), close_connection_(close_connection) {}

  std::string get(const std::string& uid) const;
  std::string propfind_addressbook(const char* depth) const;
  // addressbook-multiget of the given contacts, asking for their vCards.
  std::string multiget(std::span<const std::string> uids) const;
  // sync-collection from `token` (empty: from the start).
  std::string sync(const std::string& token, bool address_data) const;
  // addressbook-query asking for every vCard.
  std::string query() const;

 private:
  std::string report(const std::string& body) const;
  // Authorization, then Connection when it closes, then `more`.
  Headers headers(Headers more = {}) const;

  std::string authorization_;
  bool close_connection_;
};

struct Timed {
  HttpResponse response;
  double ms = 0;
};

// Sends one request on a kept-alive connection and reads its whole answer.
Timed exchange(HttpConnection& connection, const std::string& request,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

// What a multistatus answer must hold.
struct Expected {
  std::size_t responses = 0;              // <D:response> blocks
  std::size_t address_data = 0;           // vCards inside them
  std::optional<std::string> sync_token;  // the top-level one of a sync-collection answer
  std::string contains;                   // a text found exactly once, when not empty
};

// Throws naming `what` and the first thing that differs.
void check_multistatus(const HttpResponse& response, const Expected& expected, const char* what);
void check_vcard(const HttpResponse& response);

std::size_t count_of(std::string_view text, std::string_view needle);
// The uids of the contact hrefs of a multistatus answer, in order.
std::vector<std::string> uids_in(std::string_view body);
// The text of the answer's top-level sync-token.
std::optional<std::string> sync_token_in(std::string_view body);

}  // namespace kinroll::testing
