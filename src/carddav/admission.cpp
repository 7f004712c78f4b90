/*
 * Decides from a request's header whether its body gets read, and picks the answer when reading
 * fails. plan_body checks the credentials first, then the method, then the announced length
 * against body_limit_of; answer_unreadable_body turns the read error into a response, passing it
 * as text to respond() for a REPORT.
 */
#include "carddav/admission.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include "carddav/basic_auth.hpp"
#include "carddav/contact_writes.hpp"
#include "carddav/handler.hpp"
#include "carddav/responses.hpp"

namespace kinroll::carddav {

BodyPlan plan_body(const Request& head, std::optional<std::uint64_t> content_length,
                   std::string_view token, bool writable) {
  if (!check_basic_auth(head, token)) return BodyPlan::Unauthorized;
  const auto method = head.method_string();
  if (method == "DELETE" || (method == "PUT" && !writable)) return BodyPlan::AnswerUnread;
  // A request that announces no length passes here and gets Read. The limit itself is allowed:
  // outside PUT, 67108864 announced bytes are read and 67108865 are TooLarge.
  if (content_length && *content_length > body_limit_of(head)) return BodyPlan::TooLarge;
  return BodyPlan::Read;
}

std::uint64_t body_limit_of(const Request& head) {
  return head.method_string() == "PUT" ? kMaxResourceBytes : kMaxRequestBody;
}

std::string http_error_text(const boost::system::error_code& error) {
  return "http: " + error.message();
}

bool expects_continue(const Request& head) {
  const auto expect = head.find(http::field::expect);
  return expect != head.end() && boost::beast::iequals(expect->value(), "100-continue");
}

boost::asio::awaitable<Response> answer_unreadable_body(const Request& request,
                                                        const boost::system::error_code& error,
                                                        const CardDavState& state) {
  if (request.method_string() == "REPORT") {
    const std::optional<std::string> body_error = http_error_text(error);
    auto answer = respond(request, body_error, state);
    co_return co_await std::move(answer);
  }
  if (error == http::error::body_limit) {
    // A PUT is held to the limit for a card, not the general one, so its refusal names that
    // CardDAV condition.
    if (request.method_string() == "PUT" && state.writable) {
      co_return dav_error_response(http::status::payload_too_large, "<CARD:max-resource-size/>");
    }
    co_return body_too_large_response();
  }
  co_return bad_request_response("could not read request body");
}

}  // namespace kinroll::carddav
