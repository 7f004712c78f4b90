/*
 * Decides from a request's header whether its body is worth reading, and answers when reading it
 * has failed. Credentials are tested before the method and the announced length, so a client
 * without them learns nothing about either.
 */
#include "carddav/admission.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include "carddav/basic_auth.hpp"
#include "carddav/handler.hpp"
#include "carddav/responses.hpp"

namespace kinroll::carddav {

BodyPlan plan_body(const Request& head, std::optional<std::uint64_t> content_length,
                   std::string_view token) {
  if (!check_basic_auth(head, token)) return BodyPlan::Unauthorized;
  const auto method = head.method_string();
  if (method == "PUT" || method == "DELETE") return BodyPlan::AnswerUnread;
  // Exactly the limit is still read. A body with no announced length also gets Read, as there is
  // nothing to compare yet.
  if (content_length && *content_length > kMaxRequestBody) return BodyPlan::TooLarge;
  return BodyPlan::Read;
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
    // A named local stays in this coroutine's frame until the awaited respond has finished.
    const std::optional<std::string> body_error = http_error_text(error);
    auto answer = respond(request, body_error, state);
    co_return co_await std::move(answer);
  }
  if (error == http::error::body_limit) co_return body_too_large_response();
  co_return bad_request_response("could not read request body");
}

}  // namespace kinroll::carddav
