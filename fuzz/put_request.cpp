// PUT and DELETE of one contact against a writable fixture book, the request built from the
// input:
//   line 1: the contact's name as it stands in the path, /addressbook/main/NAME.vcf
//   line 2: what the request asks first: "-" nothing, "*" If-None-Match: *, "=" If-Match with the
//           contact's current ETag, "!" If-Match with an ETag it never has, "d" a DELETE instead
//   the rest: the body, a vCard as a client sends it (text/vcard)
//
// Promises: respond never throws and never answers 500; the status is one of those a write is
// answered with; every answer but a 204 carries its body's length. A card that was stored is
// served (GET 200) as exactly one card the reader reads; putting the served card back changes
// nothing: 204 and the same ETag. A deleted contact is gone (GET 404).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <variant>

#include "carddav/http_types.hpp"
#include "fixture_address_book.hpp"
#include "platform/crypto.hpp"
#include "promise.hpp"
#include "responder.hpp"
#include "vcard/card_reader.hpp"

namespace {

namespace http = boost::beast::http;
using kinroll::carddav::Request;
using kinroll::carddav::Response;
using kinroll::fuzz::require;

KINROLL_FUZZ_HARNESS std::string_view take_line(std::string_view& rest) {
  const auto end = rest.find('\n');
  auto line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

// What the HTTP parser lets through as a target: no controls, no spaces, no query.
KINROLL_FUZZ_HARNESS bool fits_a_target(std::string_view name) {
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || c == '?' || c == '#') return false;
  }
  return true;
}

class Writes {
 public:
  Response send(http::verb method, const std::string& path, std::string_view condition,
                const std::string& value, std::string body = {}) const {
    Request request{method, path, 11};
    request.set(http::field::authorization, credentials_);
    if (!condition.empty()) request.set(condition, value);
    if (method == http::verb::put) request.set(http::field::content_type, "text/vcard");
    request.body() = std::move(body);
    try {
      return responder_(request);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      require(false, "respond never throws");
    }
    return {};
  }

 private:
  kinroll::fuzz::Responder responder_{true};
  std::string credentials_ = "Basic " + kinroll::platform::base64_encode(
                                            "quorvel:" + std::string(kinroll::fuzz::kFixtureToken));
};

KINROLL_FUZZ_HARNESS void require_of(const Response& response, bool holds, const char* promise) {
  if (!holds) {
    std::fprintf(stderr, "status %u, body:\n%.2000s\n", response.result_int(),
                 response.body().joined().c_str());
  }
  require(holds, promise);
}

KINROLL_FUZZ_HARNESS void check_answer(const Response& response) {
  const auto status = response.result_int();
  require_of(response,
             status == 201 || status == 204 || status == 400 || status == 404 || status == 405 ||
                 status == 409 || status == 412 || status == 413 || status == 415,
             "the status is one a write is answered with");
  if (status != 204) {
    require_of(response,
               response[http::field::content_length] == std::to_string(response.body().size()),
               "Content-Length is the body's length");
  }
}

KINROLL_FUZZ_HARNESS bool one_readable_card(const std::string& text) {
  const auto cards = kinroll::vcard::read_cards(text);
  return cards.size() == 1 && std::holds_alternative<kinroll::vcard::ReadCard>(cards.front());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Writes writes;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const auto name = take_line(rest);
  const auto ask = take_line(rest);
  if (!fits_a_target(name) || ask.size() != 1) return -1;
  const std::string path = "/addressbook/main/" + std::string(name) + ".vcf";

  const auto current = writes.send(http::verb::get, path, {}, {});
  const auto etag = std::string(current[http::field::etag]);
  std::string_view condition;
  std::string value;
  switch (ask.front()) {
    case '*':
      condition = "If-None-Match";
      value = "*";
      break;
    case '=':
      condition = "If-Match";
      value = etag;
      break;
    case '!':
      condition = "If-Match";
      value = "\"never\"";
      break;
    case '-':
    case 'd':
      break;
    default:
      return -1;
  }

  if (ask.front() == 'd') {
    const auto answer = writes.send(http::verb::delete_, path, condition, value);
    check_answer(answer);
    if (answer.result_int() == 204) {
      require(writes.send(http::verb::get, path, {}, {}).result_int() == 404,
              "a deleted contact is gone");
    }
    return 0;
  }
  const auto answer = writes.send(http::verb::put, path, condition, value, std::string(rest));
  check_answer(answer);
  const auto status = answer.result_int();
  require_of(answer, status != 500, "a healthy store gives no 500");
  if (status != 201 && status != 204) return 0;

  const auto served = writes.send(http::verb::get, path, {}, {});
  require_of(served, served.result_int() == 200, "a stored card is served");
  const auto text = served.body().joined();
  require_of(served, one_readable_card(text), "the served card reads as one card");
  const auto again = writes.send(http::verb::put, path, {}, {}, text);
  require_of(again, again.result_int() == 204, "putting the served card back is accepted");
  require_of(again,
             again[http::field::etag] == served[http::field::etag] &&
                 writes.send(http::verb::get, path, {}, {}).body().joined() == text,
             "putting the served card back changes nothing");
  return 0;
}
