/*
 * Derives each card from its index alone, with no randomness, so equal counts give identical files
 * and a larger count only appends cards.
 */
#include "people_cards.hpp"

#include <array>
#include <fstream>
#include <string_view>

namespace kinroll::bench {
namespace {

constexpr std::array<std::string_view, 20> kGiven = {
    "Åsa",  "Émile", "Øystein", "Łukasz", "Zoe\u0308", "Anna", "Jürgen", "Chloé", "Sören", "Olav",
    "Ivan", "Олег",  "Liam",    "Noah",   "Mia",       "Zoe",  "Élodie", "Lars",  "Ægir",  "Marta"};
constexpr std::array<std::string_view, 17> kFamily = {
    "Schäfer",   "Müller", "Nguyen",    "Smith",    "Ødegaard", "Łęcki",
    "Andersson", "Öberg",  "Zielińska", "García",   "Brown",    "Johansson",
    "Ng",        "Lee",    "Dubois",    "Großmann", "山田"};

}  // namespace

void write_people(const std::filesystem::path& file, std::size_t count) {
  // Binary mode keeps the CRLF line ends, which vCard requires, exactly as written below.
  std::ofstream out(file, std::ios::binary);
  for (std::size_t i = 0; i < count; ++i) {
    const auto given = kGiven[i % kGiven.size()];
    // The family name moves on once per round of given names, so pairs repeat after 20 * 17 = 340
    // cards: card 20 is Åsa Müller, card 340 Åsa Schäfer again.
    const auto family = kFamily[(i / kGiven.size()) % kFamily.size()];
    out << "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:people-" << i << "\r\nFN:" << given << ' ' << family
        << "\r\nN:" << family << ';' << given << ";;;\r\n"
        << "TEL;TYPE=CELL:+49 151 " << 1000000 + i << "\r\nTEL;TYPE=WORK:+49 30 " << 2000000 + i
        << "\r\nEMAIL;TYPE=HOME:person" << i << "@example.org\r\n";
    if (i % 3 == 0) out << "ORG:Firma " << i % 500 << ";Abteilung " << i % 7 << "\r\n";
    if (i % 5 == 0) out << "NICKNAME:nick" << i << "\r\n";
    out << "END:VCARD\r\n";
  }
}

}  // namespace kinroll::bench
