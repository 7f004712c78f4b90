#pragma once
// The identifiers CardDAV clients keep and send back: a contact's ETag, its last-modified date
// and the address book's sync token.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kinroll::carddav {

// What an ETag is made of: the first 8 bytes of SHA-256(vcard).
using EtagDigest = std::array<std::uint8_t, 8>;
EtagDigest etag_digest(std::string_view vcard);

// "\"quorvel-1-" + the digest in lower-case hex + "\"": 28 characters, in place (answers write
// one per contact).
using EtagText = std::array<char, 28>;
EtagText etag_text(const EtagDigest& digest);
inline std::string_view view_of(const EtagText& text) {
  return {text.data(), text.size()};
}

// The ETag of a vCard: etag_text(etag_digest(vcard)).
std::string make_etag(std::string_view vcard);

// The second holding `ms` (milliseconds since the epoch, rounded down) as an HTTP date, for
// example "Thu, 01 Jan 1970 00:00:00 GMT". Seconds outside the years 0001 to 9999 give the
// epoch's date.
using HttpDateText = std::array<char, 29>;
HttpDateText http_date_text(std::int64_t ms);
inline std::string_view view_of(const HttpDateText& text) {
  return {text.data(), text.size()};
}
std::string http_date(std::int64_t ms);

// "data:," + the counter in decimal.
std::string format_sync_token(std::int64_t counter);

// The counter of a sync token; 0 for anything that is not "data:," + a signed 64-bit decimal,
// white space around it aside.
std::int64_t parse_sync_token(std::string_view text);

}  // namespace kinroll::carddav
