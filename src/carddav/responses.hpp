#pragma once
// The fixed responses of the CardDAV server, complete with their headers in order. The HTTP
// layer adds Date to each.

#include <string>
#include <string_view>

#include "carddav/http_types.hpp"

namespace kinroll::carddav {

inline constexpr std::string_view kDav = "1, 3, addressbook";
inline constexpr std::string_view kAllow = "OPTIONS, GET, HEAD, PROPFIND, REPORT";
inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";
inline constexpr std::string_view kVcardType = "text/vcard; charset=utf-8";
inline constexpr std::string_view kXmlType = "application/xml; charset=utf-8";

Response options_response();
Response root_text_response();
// 301 to "/": discovery from the well-known entry point goes on at the server root.
Response moved_to_root_response();
Response read_only_response();
Response method_not_allowed_response();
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
// Refusals of requests over the server's bounds; the connection closes after them.
Response header_too_large_response();
Response body_too_large_response();

}  // namespace kinroll::carddav
