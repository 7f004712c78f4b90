#pragma once
// What the server reads of a request before answering it. Decided as soon as the header is
// complete: a client without credentials never gets its body read, so all it can make the
// daemon hold is its header and the connection's bounded buffer.

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "carddav/carddav_state.hpp"
#include "carddav/http_types.hpp"

namespace kinroll::carddav {

// The largest request body read; a larger one is refused without being read.
inline constexpr std::uint64_t kMaxRequestBody = 64ull * 1024 * 1024;

enum class BodyPlan {
  Unauthorized,  // answered 401, body unread
  AnswerUnread,  // the answer never depends on the body (PUT, DELETE): answered, body unread
  TooLarge,      // announces more than kMaxRequestBody: refused unread
  Read,          // read the body, then answer
};

// `content_length` is the length the header announces, if any; `writable`: the book takes
// PUT (whose body is read, up to a card's limit) and DELETE.
BodyPlan plan_body(const Request& head, std::optional<std::uint64_t> content_length,
                   std::string_view token, bool writable = false);

// The most of a body the server reads for this request.
std::uint64_t body_limit_of(const Request& head);

// The HTTP layer's error as logged and as handed to the handler: the library's text behind a
// tag naming the layer.
std::string http_error_text(const boost::system::error_code& error);

// Whether the client waits for "100 Continue" before it sends its body.
bool expects_continue(const Request& head);

// The answer to an authenticated request whose body could not be read: `error` is the HTTP
// layer's reason (body_limit when it is too large). A REPORT is answered by the handler, whose
// answer is its body; other methods get 413 for a body that is too large, 400 otherwise.
boost::asio::awaitable<Response> answer_unreadable_body(const Request& request,
                                                        const boost::system::error_code& error,
                                                        const CardDavState& state);

}  // namespace kinroll::carddav
