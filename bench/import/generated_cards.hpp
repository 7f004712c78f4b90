#pragma once
// The bench's address book: generated people, as a vCard file and as the ApplyBatch operations
// that store the same cards.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/bus_handles.hpp"

namespace kinroll::bench {

// Writes `count` cards: a name, two phones, an e-mail, an address, a note, and a 20 KB photo on
// every tenth.
void write_cards(const std::filesystem::path& file, std::size_t count);

// The same cards as ApplyBatch calls of `per_batch` cards each, ready to send on `bus` (an
// insert_raw into the import account and one add_data per row, as kinrollctl sends them).
std::vector<platform::MessagePtr> batch_calls(sd_bus* bus, std::size_t count,
                                              std::size_t per_batch);

}  // namespace kinroll::bench
