#include "platform/crypto.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace kinroll::platform {

void init_crypto() {
  // A repeated call returns 1 rather than 0, so only a negative result counts as failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium initialisation failed");
}

std::vector<std::uint8_t> random_bytes(std::size_t count) {
  init_crypto();
  std::vector<std::uint8_t> bytes(count);
  randombytes_buf(bytes.data(), bytes.size());
  return bytes;
}

std::string uuid_v4() {
  auto bytes = random_bytes(16);
  // Keeps the low four random bits and forces the high ones: 0xff becomes 0x4f.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  // Forces the top two bits to 10, so 0xff becomes 0xbf and this byte's first hex digit is 8, 9, a
  // or b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0f];
  }
  return text;
}

namespace {
std::string encode(const unsigned char* data, std::size_t size, int variant) {
  init_crypto();
  // The length includes the terminating NUL: three input bytes with padding give 5, cut to 4
  // below.
  std::string out(sodium_base64_encoded_len(size, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, variant);
  out.resize(out.size() - 1);  // drop the terminating NUL
  return out;
}
}  // namespace

std::string base64url_nopad(const std::vector<std::uint8_t>& bytes) {
  return encode(bytes.data(), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::string base64_encode(std::string_view bytes) {
  return encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                sodium_base64_VARIANT_ORIGINAL);
}

void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
  // In pieces whose size is a multiple of 3, since the encoder takes an int and pads its end.
  constexpr std::size_t kPiece = std::size_t{3} << 20;
  std::size_t at = out.size();
  // Room for the encoder's terminating NUL too.
  out.resize(at + (bytes.size() + 2) / 3 * 4 + 1);
  while (!bytes.empty()) {
    const auto piece = bytes.first(std::min(bytes.size(), kPiece));
    at += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[at]),
                                                   piece.data(), static_cast<int>(piece.size())));
    bytes = bytes.subspan(piece.size());
  }
  out.resize(at);
}

namespace {

// The value of a character of the Base64 alphabet; nothing for any other.
std::optional<unsigned> base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0' + 52);
  if (c == '+') return 62u;
  if (c == '/') return 63u;
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_public_base64(std::string_view text) {
  std::vector<std::uint8_t> out;
  if (text.empty()) return out;
  if (text.size() % 4 != 0) return std::nullopt;
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  const auto digits = text.substr(0, text.size() - padding);
  // OpenSSL's decoder reads "=" anywhere as zero bits, keeps the bits that padding leaves over,
  // and drops white space and "-" at the ends of what it is given: none of that is Base64.
  const auto last = base64_value(digits.back());
  if (!last || digits.find('=') != std::string_view::npos) return std::nullopt;
  if ((padding == 1 && (*last & 0x3) != 0) || (padding == 2 && (*last & 0xF) != 0)) {
    return std::nullopt;
  }
  // In pieces whose size is a multiple of 4, since the decoder takes an int.
  constexpr std::size_t kPiece = std::size_t{4} << 20;
  out.resize(text.size() / 4 * 3);
  std::size_t at = 0;
  for (std::size_t from = 0; from < text.size(); from += kPiece) {
    const auto piece = text.substr(from, kPiece);
    const auto ends = from + piece.size() == text.size() ? digits.back() : piece.back();
    if (!base64_value(piece.front()) || !base64_value(ends)) return std::nullopt;
    const int decoded =
        EVP_DecodeBlock(out.data() + at, reinterpret_cast<const unsigned char*>(piece.data()),
                        static_cast<int>(piece.size()));
    if (decoded < 0) return std::nullopt;  // a character outside the alphabet
    at += static_cast<std::size_t>(decoded);
  }
  out.resize(at - padding);
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  init_crypto();
  // An upper bound, as a buffer that is too small would fail the decode. "QUI=" gets 6 bytes and
  // uses 2; the extra 3 cover lengths that are not a multiple of four.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  // With no ignore set and no end pointer, whitespace or trailing characters make the decode fail
  // instead of being skipped.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // sodium_memcmp takes one size for both sides, so unequal lengths are answered here.
  if (a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kinroll::platform
