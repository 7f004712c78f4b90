#pragma once
// One card's content lines to the data rows of the field catalogue: the reverse of the vCard
// writer, plus the forms other programs use for the same facts.

#include <cstddef>
#include <vector>

#include "vcard/card_reader.hpp"
#include "vcard/content_line.hpp"

namespace kinroll::vcard {

// `lines` are the card's properties between BEGIN and END, in order; `version4` says the card
// is vCard 4.0 (quoted TYPE lists). A line whose value cannot be decoded is left out and
// named in the card's `skipped`.
ReadCard map_card(std::size_t begin_line, const std::vector<ContentLine>& lines, bool version4);

}  // namespace kinroll::vcard
