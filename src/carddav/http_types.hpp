#pragma once
// The HTTP message types the CardDAV server reads and writes.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "carddav/answer_text.hpp"
#include "carddav/request_body.hpp"

namespace kinroll::carddav {

namespace http = boost::beast::http;

using Request = http::request<RequestBody>;
using Response = http::response<AnswerBody>;

}  // namespace kinroll::carddav
