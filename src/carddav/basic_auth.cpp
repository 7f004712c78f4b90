/*
 * Turns the first Authorization header into a yes or no by peeling it layer by layer (scheme,
 * Base64, UTF-8, user, password) and answers false at the first layer that does not fit.
 */
#include "carddav/basic_auth.hpp"

#include <cstdint>

#include "carddav/header_text.hpp"
#include "platform/crypto.hpp"
#include "platform/utf8.hpp"

namespace kinroll::carddav {

namespace {

constexpr std::string_view kScheme = "Basic ";
constexpr std::string_view kUser = "quorvel";

}  // namespace

bool check_basic_auth(const Request& request, std::string_view token) {
  const auto value = first_header_text(request, http::field::authorization);
  if (!value || !value->starts_with(kScheme)) return false;

  const auto credentials =
      platform::base64_decode(trim_header_space(value->substr(kScheme.size())));
  if (!credentials || !platform::valid_utf8(*credentials)) return false;

  const std::string_view text = *credentials;
  // The first colon ends the user name, so the password may hold colons itself: "quorvel:a:b"
  // gives the password "a:b".
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || text.substr(0, colon) != kUser) return false;

  // The length is no secret; the bytes are compared without an early exit.
  const auto password = text.substr(colon + 1);
  return password.size() == token.size() && platform::constant_time_equal(password, token);
}

}  // namespace kinroll::carddav
