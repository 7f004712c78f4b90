#pragma once
// One authenticated request to one response: routing by method, GET and HEAD of contacts,
// and the mapping of handler errors to statuses.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "carddav/carddav_state.hpp"
#include "carddav/http_types.hpp"

namespace kinroll::carddav {

// The answer to an authenticated request; throws CardDavError. `body_error` is the text of a
// failure to read the request body, which only a REPORT looks at.
boost::asio::awaitable<Response> handle_request(const Request& request,
                                                const std::optional<std::string>& body_error,
                                                const CardDavState& state);

// The answer to any request: 401 without valid credentials, otherwise handle_request with its
// errors turned into 404 or 500. Never throws a CardDavError.
boost::asio::awaitable<Response> respond(const Request& request,
                                         const std::optional<std::string>& body_error,
                                         const CardDavState& state);

}  // namespace kinroll::carddav
