#pragma once
// HTTP Basic authentication of a CardDAV request: the user "quorvel" with the access token as
// its password.

#include <string_view>

#include "carddav/http_types.hpp"

namespace kinroll::carddav {

// Whether the first Authorization header carries "Basic " and the strict standard Base64 of
// "quorvel:" + `token` (UTF-8), with space or tab allowed around the Base64 text. The password
// is compared in constant time.
bool check_basic_auth(const Request& request, std::string_view token);

}  // namespace kinroll::carddav
