/*
 * Builds each answer whole, as a status, headers and perhaps a body, and keeps no state between
 * calls. The builders start from status_only, directly or through text_response and
 * empty_response, and then add headers one by one. Where there is a body it is put in before
 * set_length, which measures what the response holds at that moment.
 */
#include "carddav/responses.hpp"

#include <utility>

namespace kinroll::carddav {

namespace {

// Headers are added by each builder in the order its peers expect; Content-Length is set by
// hand for the same reason (and because a HEAD answer keeps the length of the dropped body).
Response status_only(http::status status) {
  // Beast writes the HTTP version as major times ten plus minor, so 11 is HTTP/1.1.
  return Response{status, 11};
}

// Counts the bytes now in the body, so a body assigned later would leave the header wrong.
void set_length(Response& response) {
  response.set(http::field::content_length, std::to_string(response.body().size()));
}

// Copies the text and ends it with a newline, so callers pass none: a message of 5 bytes goes out
// with a Content-Length of 6.
Response text_response(http::status status, std::string_view text, bool with_dav) {
  auto response = status_only(status);
  response.set(http::field::content_type, kTextType);
  std::string body;
  body.reserve(text.size() + 1);
  body.append(text).push_back('\n');
  response.body() = AnswerText(std::move(body));
  set_length(response);
  if (with_dav) response.set("DAV", kDav);
  return response;
}

// The explicit length of 0 tells the client that nothing follows, so it need not wait for the
// connection to close.
Response empty_response(http::status status) {
  auto response = status_only(status);
  set_length(response);
  return response;
}

}  // namespace

Response options_response(bool writable) {
  auto response = status_only(http::status::ok);
  response.set("DAV", kDav);
  response.set(http::field::allow, writable ? kAllowWrites : kAllow);
  set_length(response);
  return response;
}

Response root_text_response() {
  return text_response(http::status::ok,
                       "Quorvel CardDAV endpoint. PROPFIND /addressbook/main/ to discover.", false);
}

Response moved_to_root_response() {
  auto response = status_only(http::status::moved_permanently);
  // A path without scheme or host, which the client resolves against the address it asked, so the
  // server need not know its public name.
  response.set(http::field::location, "/");
  set_length(response);
  return response;
}

Response read_only_response() {
  return text_response(http::status::forbidden,
                       "This address book is read-only via CardDAV. Use the org.quorvel.Contacts1 "
                       "D-Bus API to modify contacts.",
                       true);
}

Response method_not_allowed_response(bool writable) {
  auto response = status_only(http::status::method_not_allowed);
  // A 405 has to list the methods that are allowed, and the list must match the one
  // options_response gives for the same book.
  response.set(http::field::allow, writable ? kAllowWrites : kAllow);
  set_length(response);
  return response;
}

Response not_found_response() {
  return empty_response(http::status::not_found);
}

Response bad_request_response(std::string_view message) {
  return text_response(http::status::bad_request, message, false);
}

Response unsupported_report_response() {
  return text_response(
      http::status::forbidden,
      "This server only implements addressbook-query, addressbook-multiget and sync-collection.",
      true);
}

Response multistatus_response(AnswerText body) {
  auto response = status_only(http::status::multi_status);
  response.set(http::field::content_type, kXmlType);
  response.body() = std::move(body);
  // Measured from the response, since body has been moved from by now.
  set_length(response);
  response.set("DAV", kDav);
  return response;
}

Response unauthorized_response() {
  auto response = status_only(http::status::unauthorized);
  // A 401 has to carry a challenge. The charset asks clients to encode the user name and password
  // as UTF-8.
  response.set(http::field::www_authenticate, R"(Basic realm="quorvel-contacts", charset="UTF-8")");
  response.set("DAV", kDav);
  set_length(response);
  return response;
}

// Both validators go out exactly as passed, so the etag must come with its quotes and the date
// already formatted. vcard_response treats them the same way.
Response not_modified_response(const std::string& etag, const std::string& last_modified) {
  auto response = status_only(http::status::not_modified);
  response.set(http::field::etag, etag);
  response.set(http::field::last_modified, last_modified);
  set_length(response);
  return response;
}

Response vcard_response(std::string vcard, const std::string& etag,
                        const std::string& last_modified) {
  auto response = status_only(http::status::ok);
  response.set(http::field::content_type, kVcardType);
  response.set(http::field::etag, etag);
  response.set(http::field::last_modified, last_modified);
  response.body() = AnswerText(std::move(vcard));
  set_length(response);
  response.set("DAV", kDav);
  return response;
}

Response server_error_response() {
  return empty_response(http::status::internal_server_error);
}

Response written_response(bool created, const std::optional<std::string>& etag) {
  auto response = status_only(created ? http::status::created : http::status::no_content);
  // Without an etag the header is left out, and the client has to fetch the card to learn its tag.
  if (etag) response.set(http::field::etag, *etag);
  // A 204 has no body and carries no length (RFC 9110 8.6).
  if (created) set_length(response);
  return response;
}

Response precondition_failed_response() {
  return empty_response(http::status::precondition_failed);
}

// The condition goes into the XML unescaped, so it must be a well-formed element, and its prefix
// must be D or CARD, the two declared on the root.
Response dav_error_response(http::status status, std::string_view condition) {
  auto response = status_only(status);
  response.set(http::field::content_type, kXmlType);
  std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<D:error xmlns:D=\"DAV:\" xmlns:CARD=\"urn:ietf:params:xml:ns:carddav\">\n  ";
  body.append(condition).append("\n</D:error>\n");
  response.body() = AnswerText(std::move(body));
  set_length(response);
  response.set("DAV", kDav);
  return response;
}

Response header_too_large_response() {
  return empty_response(http::status::request_header_fields_too_large);
}

Response body_too_large_response() {
  return empty_response(http::status::payload_too_large);
}

}  // namespace kinroll::carddav
