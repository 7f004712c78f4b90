#pragma once
// The cards the bench writes, as clients send them: a typical contact (FN, N, two TEL, EMAIL,
// ADR, NOTE, UID) and the same with a photo, and the resource names they are written to.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kinroll::bench_carddav_writes {

// About `bytes` bytes framed as a baseline JPEG (SOI, JFIF header, scan, EOI) around random
// entropy-coded data: as incompressible as a real photo, and sniffed as JPEG.
std::vector<std::uint8_t> jpeg_photo(std::size_t bytes, unsigned seed);

// A UUID-shaped resource name, distinct for each (`series`, `i`), as EDS and vdirsyncer name
// resources after a card's UID.
std::string resource_name(unsigned series, int i);

// A vCard 3.0 of person `person` with UID `uid`, CR LF lines folded at 75 bytes, and a PHOTO
// when `photo` is not empty. Another `edition` of the same person changes the numbers, the
// address and the note, as an edit would.
std::string card_text(int person, int edition, const std::string& uid,
                      std::span<const std::uint8_t> photo = {});

}  // namespace kinroll::bench_carddav_writes
