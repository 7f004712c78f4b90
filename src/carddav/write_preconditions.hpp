#pragma once
// What a PUT or DELETE asks of the resource before it is written: If-Match and If-None-Match
// (RFC 7232, strong comparison), and whether its body is declared a vCard.

#include <optional>
#include <string>
#include <string_view>

#include "carddav/http_types.hpp"

namespace kinroll::carddav {

struct WritePreconditions {
  std::optional<std::string> if_match;       // as sent
  std::optional<std::string> if_none_match;  // as sent
};

WritePreconditions read_write_preconditions(const Request& request);

// Whether a write may go on, given the current ETag of the resource (nothing when there is
// none). "*" matches any existing resource; a list matches when one of its entity tags is the
// ETag byte for byte (weak tags never match).
bool preconditions_hold(const WritePreconditions& conditions,
                        const std::optional<std::string>& current_etag);

// Whether a Content-Type names a vCard: text/vcard (the older text/x-vcard too), parameters
// and case aside. A request without one is taken as a vCard.
bool declares_vcard(const Request& request);

}  // namespace kinroll::carddav
