#pragma once
// One row of a read card as the store holds it once stored: what stored_rows makes of each
// row, and what a merge shows of each row it would add.

#include <cstdint>

#include "vcard/card_reader.hpp"

namespace kinroll::vcard {

// `imported` as data row `id` of raw contact `raw_contact_id`; a preferred row is primary and
// super-primary, as the writer wrote it.
model::DataRow stored_row(const ImportedRow& imported, std::int64_t raw_contact_id,
                          std::int64_t id);

}  // namespace kinroll::vcard
