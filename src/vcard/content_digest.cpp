/*
 * Reduces a card to the SHA-256 hex string of its display name and catalogue rows, so that equal
 * content gives an equal string. content_digest() feeds one running hash in a fixed sequence: a
 * label, the name, the row count, then each row with its fields. Changing that sequence, or how a
 * value is encoded, changes the digest of cards already imported.
 */
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

#include "model/data_fields.hpp"
#include "vcard/card_reader.hpp"

namespace kinroll::vcard {

namespace {

// Feeds length-prefixed pieces, so that no two different cards give the same byte stream.
class Digest {
 public:
  Digest() { crypto_hash_sha256_init(&state_); }

  void bytes(const void* data, std::size_t size) {
    number(size);
    crypto_hash_sha256_update(&state_, static_cast<const unsigned char*>(data), size);
  }
  void text(std::string_view value) { bytes(value.data(), value.size()); }
  // Eight bytes, lowest first, whatever the host's byte order: 258 goes in as 02 01 and six zero
  // bytes.
  void number(std::uint64_t value) {
    std::array<unsigned char, 8> le;
    for (std::size_t i = 0; i < le.size(); ++i)
      le[i] = static_cast<unsigned char>(value >> (8 * i));
    crypto_hash_sha256_update(&state_, le.data(), le.size());
  }

  // Finalizing ends the hash: call this once and feed nothing afterwards.
  std::string hex() {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest;
    crypto_hash_sha256_final(&state_, digest.data());
    static constexpr std::string_view kHex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0f]);
    }
    return out;
  }

 private:
  crypto_hash_sha256_state state_;
};

bool in_digest(const ImportedRow& row) {
  return row.mimetype != model::kMimeVcardProperty;
}

}  // namespace

// Over the rows of the catalogue only, as before properties were kept: a card without UID
// imported before that still finds the contact it became.
std::string content_digest(const ReadCard& card) {
  Digest digest;
  digest.text("kinroll vcard content 1");
  // An absent name feeds 0; an empty one feeds 1 and then length 0, so the two differ.
  digest.number(card.display_name ? 1 : 0);
  if (card.display_name) digest.text(*card.display_name);
  digest.number(
      static_cast<std::uint64_t>(std::count_if(card.rows.begin(), card.rows.end(), in_digest)));
  for (const ImportedRow& row : card.rows) {
    if (!in_digest(row)) continue;
    digest.text(row.mimetype);
    digest.number(row.is_primary ? 1 : 0);
    digest.number(row.fields.size());
    for (const auto& [key, value] : row.fields) {
      digest.text(key);
      // The variant's index marks the type, keeping text apart from a number; reordering the
      // alternatives would change digests.
      digest.number(value.index());
      if (const auto* text = std::get_if<std::string>(&value)) {
        digest.text(*text);
      } else if (const auto* number = std::get_if<std::int32_t>(&value)) {
        // By way of 32 unsigned bits, -1 goes in as 4294967295 with four zero bytes above it, not
        // sign-extended.
        digest.number(static_cast<std::uint32_t>(*number));
      } else {
        const auto& blob = std::get<model::Bytes>(value);
        digest.bytes(blob.data(), blob.size());
      }
    }
  }
  return digest.hex();
}

}  // namespace kinroll::vcard
