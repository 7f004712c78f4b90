/*
 * Makes the ETags, HTTP dates and sync tokens the server sends, and reads sync tokens back. An
 * ETag goes from vCard text to digest to quoted hex; a date goes from milliseconds to whole
 * seconds, then to a day and a time of day. Both are written piece by piece into fixed-size
 * buffers through a moving pointer, and make_etag and http_date copy the result into a string. The
 * only shared state is the SHA-256 method, fetched once.
 */
#include "carddav/identifiers.hpp"

#include <openssl/evp.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "platform/decimal.hpp"
#include "platform/utf8.hpp"

namespace kinroll::carddav {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

constexpr std::int64_t kSecondsPerDay = 86400;

// sys_days counts days from 1970-01-01, so 2 January 1970 gives 1 * 86400.
constexpr std::int64_t first_second_of(std::chrono::year_month_day day) {
  return std::chrono::sys_days(day).time_since_epoch().count() * kSecondsPerDay;
}

// Four-digit years only: the date grammar of HTTP has no room for a sign or a fifth digit.
constexpr std::int64_t kFirstSecond = first_second_of(std::chrono::year(1) / 1 / 1);
// The last second of 31 December 9999.
constexpr std::int64_t kLastSecond = first_second_of(std::chrono::year(10000) / 1 / 1) - 1;

// Stands in for a time outside the range above. The assertion ties the buffer to the 29 characters
// each date takes.
constexpr std::string_view kEpochDate = "Thu, 01 Jan 1970 00:00:00 GMT";
static_assert(kEpochDate.size() == std::tuple_size_v<HttpDateText>);

// Sunday first, to match weekday::c_encoding(), which counts from Sunday as 0.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Rounds down for a positive divisor, where plain division rounds toward zero: -1 by 1000 gives
// -1, not 0.
constexpr std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return value % divisor < 0 ? quotient - 1 : quotient;
}

// Adds no terminator and returns the place after the text; the caller must have room for it.
char* put_text(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// `value` in exactly `width` decimal digits, zero-padded.
char* put_digits(char* out, unsigned value, int width) {
  // Fills from the right, so 7 in width 2 becomes 07; digits beyond the width would be dropped.
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

constexpr std::string_view kSyncTokenPrefix = "data:,";

// SHA-256 fetched from OpenSSL's providers once: EVP_sha256() is fetched again by every digest,
// a third of the time of a vCard's digest.
const EVP_MD* sha256() {
  // A failed fetch is kept as null for the life of the process, so each later digest throws.
  static const std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> fetched(
      EVP_MD_fetch(nullptr, "SHA256", nullptr), &EVP_MD_free);
  return fetched.get();
}

}  // namespace

EtagDigest etag_digest(std::string_view vcard) {
  // OpenSSL's SHA-256 uses the processor's SHA instructions where it has them: four to five
  // times libsodium's portable one, which was an eighth of a whole-book answer's time.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  const auto* const type = sha256();
  if (type == nullptr ||
      EVP_Digest(vcard.data(), vcard.size(), digest.data(), nullptr, type, nullptr) != 1) {
    throw std::runtime_error("SHA-256 of a vCard failed");
  }
  EtagDigest kept;
  // Keeps the leading bytes only. EtagDigest must not exceed the 32 bytes SHA-256 writes, as the
  // rest of the buffer is never set.
  std::memcpy(kept.data(), digest.data(), kept.size());
  return kept;
}

EtagText etag_text(const EtagDigest& digest) {
  constexpr std::string_view kPrefix = "\"quorvel-1-";
  EtagText etag;
  char* out = put_text(etag.data(), kPrefix);
  // High half first, so byte 0x4f becomes 4f. With the 11-character prefix and closing quote,
  // EtagText needs 12 characters plus two per digest byte.
  for (const auto byte : digest) {
    *out++ = kHexDigits[byte >> 4];
    *out++ = kHexDigits[byte & 0x0f];
  }
  *out = '"';
  return etag;
}

// Served ETags and write preconditions both rest on this text; changing its prefix or length makes
// every ETag a client holds stop matching.
std::string make_etag(std::string_view vcard) {
  return std::string(view_of(etag_text(etag_digest(vcard))));
}

HttpDateText http_date_text(std::int64_t ms) {
  HttpDateText text;
  const std::int64_t seconds = floor_div(ms, 1000);
  if (seconds < kFirstSecond || seconds > kLastSecond) {
    put_text(text.data(), kEpochDate);
    return text;
  }

  // Rounding down keeps second_of_day within 0 to 86399 before 1970 too: -1 ms gives second -1,
  // day -1 and second 86399, written as Wed, 31 Dec 1969 23:59:59 GMT.
  const std::int64_t days = floor_div(seconds, kSecondsPerDay);
  const auto second_of_day = static_cast<unsigned>(seconds - days * kSecondsPerDay);
  const std::chrono::sys_days day{std::chrono::days(days)};
  const std::chrono::year_month_day date{day};

  char* out = put_text(text.data(), kWeekdays[std::chrono::weekday(day).c_encoding()]);
  out = put_text(out, ", ");
  out = put_digits(out, static_cast<unsigned>(date.day()), 2);
  *out++ = ' ';
  out = put_text(out, kMonths[static_cast<unsigned>(date.month()) - 1]);
  *out++ = ' ';
  out = put_digits(out, static_cast<unsigned>(static_cast<int>(date.year())), 4);
  *out++ = ' ';
  out = put_digits(out, second_of_day / 3600, 2);
  *out++ = ':';
  out = put_digits(out, second_of_day / 60 % 60, 2);
  *out++ = ':';
  out = put_digits(out, second_of_day % 60, 2);
  put_text(out, " GMT");
  return text;
}

std::string http_date(std::int64_t ms) {
  return std::string(view_of(http_date_text(ms)));
}

std::string format_sync_token(std::int64_t counter) {
  // 20 characters hold the longest 64-bit value, 19 digits and a minus sign, so to_chars cannot
  // run out of room.
  std::array<char, kSyncTokenPrefix.size() + 20> text;
  char* digits = put_text(text.data(), kSyncTokenPrefix);
  const auto end = std::to_chars(digits, text.data() + text.size(), counter).ptr;
  return std::string(text.data(), end);
}

std::int64_t parse_sync_token(std::string_view text) {
  text = platform::trim_unicode_space(text);  // tokens arrive as XML text
  // Text without the prefix, or with no readable number after it, gives 0, the same as a token for
  // counter 0; data:,42 gives 42.
  if (!text.starts_with(kSyncTokenPrefix)) return 0;
  return platform::parse_i64(text.substr(kSyncTokenPrefix.size())).value_or(0);
}

}  // namespace kinroll::carddav
