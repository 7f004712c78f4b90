#pragma once
// Random bytes, UUIDs and encodings, from libsodium; the Base64 of data that is no secret from
// OpenSSL.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kinroll::platform {

// Initialises libsodium; safe to call more than once.
void init_crypto();

std::vector<std::uint8_t> random_bytes(std::size_t count);

// A random version 4 UUID, 36 lower-case characters in the 8-4-4-4-12 form.
std::string uuid_v4();

// URL-safe Base64 without padding.
std::string base64url_nopad(const std::vector<std::uint8_t>& bytes);

// Standard Base64 with padding, and its strict decoder (nothing for malformed input).
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);
// Appends standard Base64 with padding of `bytes`, which are no secret (photos): OpenSSL's
// encoder, eight times as fast as libsodium's, which takes the same time whatever the bytes.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes);
// Decodes standard Base64 with padding of bytes that are no secret (photos), as strictly as
// base64_decode: OpenSSL's decoder, a twelfth of libsodium's time.
std::optional<std::vector<std::uint8_t>> decode_public_base64(std::string_view text);

// Constant-time equality of two byte strings.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace kinroll::platform
