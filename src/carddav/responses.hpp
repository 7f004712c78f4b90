#pragma once
// The fixed responses of the CardDAV server, complete with their headers in order. The HTTP
// layer adds Date to each.

#include <optional>
#include <string>
#include <string_view>

#include "carddav/http_types.hpp"

namespace kinroll::carddav {

inline constexpr std::string_view kDav = "1, 3, addressbook";
inline constexpr std::string_view kAllow = "OPTIONS, GET, HEAD, PROPFIND, REPORT";
// The methods of a book that takes writes.
inline constexpr std::string_view kAllowWrites =
    "OPTIONS, GET, HEAD, PROPFIND, REPORT, PUT, DELETE";
inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";
inline constexpr std::string_view kVcardType = "text/vcard; charset=utf-8";
inline constexpr std::string_view kXmlType = "application/xml; charset=utf-8";

// `writable`: the book takes PUT and DELETE, and says so in Allow.
Response options_response(bool writable = false);
Response root_text_response();
// 301 to "/": discovery from the well-known entry point goes on at the server root.
Response moved_to_root_response();
Response read_only_response();
Response method_not_allowed_response(bool writable = false);
Response not_found_response();
Response bad_request_response(std::string_view message);
Response unsupported_report_response();
Response multistatus_response(AnswerText body);
Response unauthorized_response();
// A contact: 304 with its validators, or 200 with the vCard.
Response not_modified_response(const std::string& etag, const std::string& last_modified);
Response vcard_response(std::string vcard, const std::string& etag,
                        const std::string& last_modified);
Response server_error_response();
// A contact written: 201 when created, 204 when replaced or deleted; `etag` only when the card
// now served is the body that was sent.
Response written_response(bool created, const std::optional<std::string>& etag);
Response precondition_failed_response();
// A DAV:error body naming the precondition a request broke (RFC 4918 16), `condition` being
// its XML element, e.g. "<CARD:valid-address-data/>".
Response dav_error_response(http::status status, std::string_view condition);
// Refusals of requests over the server's bounds; the connection closes after them.
Response header_too_large_response();
Response body_too_large_response();

}  // namespace kinroll::carddav
