/*
 * Generates the bench's vCards, JPEG-framed photos and resource names from their arguments alone,
 * with no clock or shared state, so runs are repeatable. The bytes from jpeg_photo can go into
 * card_text, which embeds them as base64, and a name from resource_name can serve as the card's
 * UID. A card is first assembled with unfolded lines and folded once at the end.
 */
#include "cards.hpp"

#include <cstdio>
#include <random>

#include "platform/crypto.hpp"
#include "vcard/vcard_serialize.hpp"

namespace kinroll::bench_carddav_writes {

namespace {

std::string digits(int width, long value) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*ld", width, value);
  return text;
}

void append(std::vector<std::uint8_t>& out, std::initializer_list<int> bytes) {
  for (const int byte : bytes) out.push_back(static_cast<std::uint8_t>(byte));
}

}  // namespace

// The headers take 30 bytes and the loop leaves room for the two of EOI, so the result has `bytes`
// bytes, or one more when the last random byte was 0xFF and got its stuffing. Below 32 it is still
// 32 bytes.
std::vector<std::uint8_t> jpeg_photo(std::size_t bytes, unsigned seed) {
  std::vector<std::uint8_t> out;
  out.reserve(bytes + 2);
  append(out, {0xFF, 0xD8});                                      // SOI
  append(out, {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00,  // APP0, JFIF 1.01
               0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00});
  append(out, {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});  // SOS, 1 component
  std::mt19937 random(seed);
  while (out.size() + 2 < bytes) {
    const auto byte = static_cast<std::uint8_t>(random());
    out.push_back(byte);
    if (byte == 0xFF) out.push_back(0x00);  // stuffed, so that no marker appears in the scan
  }
  append(out, {0xFF, 0xD9});  // EOI
  return out;
}

// Series 1 with `i` = 1 gives 5eed0001-0001-4000-8eef-00009e3779b1. The odd multiplier in the last
// group maps no two values of `i` to the same 32-bit number.
std::string resource_name(unsigned series, int i) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-4%03x-8%03x-%012x", 0x5eed0000u + series,
                static_cast<unsigned>(i) & 0xFFFF, (static_cast<unsigned>(i) >> 16) & 0xFFF,
                (series * 7919u) & 0xFFF, static_cast<unsigned>(i) * 2654435761u);
  return text;
}

std::string card_text(int person, int edition, const std::string& uid,
                      std::span<const std::uint8_t> photo) {
  static constexpr const char* kGiven[] = {"Anna",  "Ben",  "Carla", "David", "Eva", "Finn",
                                           "Greta", "Hugo", "Ida",   "Jonas", "Kim", "Lena"};
  static constexpr const char* kFamily[] = {"Becker",  "Fischer", "Hoffmann", "Koch",  "Meyer",
                                            "Richter", "Schmidt", "Wagner",   "Weber", "Wolf"};
  static constexpr const char* kCity[] = {"Berlin", "Hamburg", "München", "Köln", "Leipzig"};
  // Person 1 has n = 1 in edition 0 (house 2, Hamburg, table 1) and n = 100004 in edition 1 (house
  // 105, Leipzig, table 4). Name and e-mail use `person` alone, so an edit keeps them.
  const long n = person + 100003L * edition;
  const std::string given = kGiven[person % 12];
  const std::string family = kFamily[(person / 12) % 10];
  std::string text = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\n";
  text += "FN:" + given + " " + family + "\r\n";
  text += "N:" + family + ";" + given + ";;;\r\n";
  text += "TEL;TYPE=CELL:+49 171 " + digits(7, (n * 104729L) % 10000000) + "\r\n";
  text += "TEL;TYPE=HOME:+49 30 " + digits(7, (n * 7919L) % 10000000) + "\r\n";
  text += "EMAIL;TYPE=INTERNET:" + given + "." + family + "." + std::to_string(person) +
          "@example.org\r\n";
  text += "ADR;TYPE=HOME:;;Hauptstraße " + std::to_string(1 + n % 180) + ";" + kCity[n % 5] + ";;" +
          digits(5, 10000 + (n * 31L) % 89999) + ";Germany\r\n";
  text += "NOTE:Met at the meetup at table " + std::to_string(n % 40) +
          " and promised to call back after 6 pm\r\n";
  if (!photo.empty()) {
    text += "PHOTO;ENCODING=b;TYPE=JPEG:";
    platform::append_base64(text, photo);
    text += "\r\n";
  }
  text += "END:VCARD\r\n";
  return vcard::fold_lines(text);
}

}  // namespace kinroll::bench_carddav_writes
