// respond, and with it read_request_facts and handle_request, on a request built from the
// input, against a small address book. The input is a request in HTTP/1.1 shape:
//   METHOD SP target [SP anything] LF
//   Name: value LF        (up to 64 header lines)
//   LF
//   body
// A CR before a LF is dropped; without the empty line there is no body. What the HTTP parser
// refuses before the handler could see it is skipped: a method that is not a token, a target
// with spaces or controls, a header line without a token name and a colon, controls other than
// tab in a value, more than 8 KiB of request line and headers. A request without an
// Authorization header gets the fixture's valid credentials, so that everything behind the
// authentication is reached.
//
// Promises: respond never throws; it answers with one of the server's statuses, never 500 (the
// fixture's store does not fail) and never 401 to valid credentials; Content-Length is the
// body's length; a multistatus body is well-formed XML without carriage returns. The path the
// handler dispatches on is never empty, has no query, and is part of the target.
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "carddav/handler.hpp"
#include "carddav/request_facts.hpp"
#include "fixture_address_book.hpp"
#include "platform/crypto.hpp"
#include "promise.hpp"
#include "responder.hpp"

namespace {

namespace http = boost::beast::http;
using kinroll::carddav::Request;
using kinroll::carddav::Response;

constexpr std::size_t kHeaderLimit = 8192;  // the HTTP parser's default for a request
// Fewer than the parser allows: thousands of headers only make each input slow to build.
constexpr int kHeaderCountLimit = 64;

KINROLL_FUZZ_HARNESS bool is_token(std::string_view text) {
  constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  if (text.empty()) return false;
  for (const char c : text) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && kSymbols.find(c) == std::string_view::npos) return false;
  }
  return true;
}

KINROLL_FUZZ_HARNESS bool is_target(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return false;
  }
  return true;
}

KINROLL_FUZZ_HARNESS bool is_field_value(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return false;
  }
  return true;
}

KINROLL_FUZZ_HARNESS std::string_view trim_space(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The next line of `rest` without its LF (and a CR before it); `rest` moves past it.
KINROLL_FUZZ_HARNESS std::string_view take_line(std::string_view& rest) {
  const auto end = rest.find('\n');
  auto line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

KINROLL_FUZZ_HARNESS std::optional<Request> build_request(std::string_view input) {
  auto rest = input;
  const auto request_line = take_line(rest);
  const auto space = request_line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto method = request_line.substr(0, space);
  const auto after_method = request_line.substr(space + 1);
  const auto target = after_method.substr(0, after_method.find(' '));
  if (!is_token(method) || !is_target(target)) return std::nullopt;

  Request request;
  request.method_string(method);
  request.target(target);
  request.version(11);
  for (int headers = 0; !rest.empty(); ++headers) {
    const auto line = take_line(rest);
    if (line.empty()) break;
    if (headers == kHeaderCountLimit) return std::nullopt;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return std::nullopt;
    const auto value = trim_space(line.substr(colon + 1));
    if (!is_field_value(value)) return std::nullopt;
    request.insert(line.substr(0, colon), value);
  }
  if (input.size() - rest.size() > kHeaderLimit) return std::nullopt;
  request.body() = std::string(rest);
  return request;
}

// require, with the response shown when the promise is broken.
KINROLL_FUZZ_HARNESS void require_of(const Response& response, bool holds, const char* promise) {
  if (!holds) {
    std::fprintf(stderr, "status %u, body:\n%.2000s\n", response.result_int(),
                 response.body().joined().c_str());
  }
  kinroll::fuzz::require(holds, promise);
}

struct ParserContextFree {
  void operator()(xmlParserCtxtPtr context) const { xmlFreeParserCtxt(context); }
};
struct DocumentFree {
  void operator()(xmlDocPtr document) const { xmlFreeDoc(document); }
};

KINROLL_FUZZ_HARNESS bool well_formed_xml(std::string_view text) {
  std::unique_ptr<xmlParserCtxt, ParserContextFree> context(xmlNewParserCtxt());
  if (!context) return false;
  std::unique_ptr<xmlDoc, DocumentFree> document(
      xmlCtxtReadMemory(context.get(), text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  return document && context->wellFormed == 1;
}

KINROLL_FUZZ_HARNESS void check_facts(const Request& request) {
  const auto facts = kinroll::carddav::read_request_facts(request);
  const std::string_view target = request.target();
  const bool holds = !facts.path.empty() && facts.path.find('?') == std::string::npos &&
                     (facts.path == "/" || target.find(facts.path) != std::string_view::npos);
  if (!holds) std::fprintf(stderr, "path \"%s\"\n", facts.path.c_str());
  kinroll::fuzz::require(holds, "the path is never empty, has no query and is part of the target");
}

KINROLL_FUZZ_HARNESS void check_response(const Response& response, bool valid_credentials) {
  const auto status = response.result_int();
  require_of(response, status != 500, "a healthy store gives no 500");
  require_of(response, status != 401 || !valid_credentials, "valid credentials are accepted");
  require_of(response,
             status == 200 || status == 207 || status == 301 || status == 304 || status == 400 ||
                 status == 401 || status == 403 || status == 404 || status == 405,
             "the status is one the server answers with");
  require_of(response,
             response[http::field::content_length] == std::to_string(response.body().size()),
             "Content-Length is the body's length");
  if (status == 207) {
    const auto body = response.body().joined();
    require_of(response, body.find('\r') == std::string::npos,
               "a multistatus has no carriage return");
    require_of(response, well_formed_xml(body), "a multistatus is well-formed XML");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kinroll::fuzz::Responder responder;
  static const std::string credentials =
      "Basic " +
      kinroll::platform::base64_encode("quorvel:" + std::string(kinroll::fuzz::kFixtureToken));

  auto request = build_request(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!request) return -1;
  const bool valid_credentials = request->find(http::field::authorization) == request->end();
  if (valid_credentials) request->set(http::field::authorization, credentials);

  check_facts(*request);
  Response response;
  try {
    response = responder(*request);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    kinroll::fuzz::require(false, "respond never throws");
  }
  check_response(response, valid_credentials);
  return 0;
}
