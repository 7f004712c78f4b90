#pragma once
// The identifiers CardDAV clients keep and send back: a contact's ETag, its last-modified date
// and the address book's sync token.

#include <cstdint>
#include <string>
#include <string_view>

namespace kinroll::carddav {

// "\"quorvel-1-" + the first 8 bytes of SHA-256(vcard) in lower-case hex + "\"": 28 characters.
std::string make_etag(std::string_view vcard);

// The second holding `ms` (milliseconds since the epoch, rounded down) as an HTTP date, for
// example "Thu, 01 Jan 1970 00:00:00 GMT". Seconds outside the years 0001 to 9999 give the
// epoch's date.
std::string http_date(std::int64_t ms);

// "data:," + the counter in decimal.
std::string format_sync_token(std::int64_t counter);

// The counter of a sync token; 0 for anything that is not "data:," + a signed 64-bit decimal,
// white space around it aside.
std::int64_t parse_sync_token(std::string_view text);

}  // namespace kinroll::carddav
