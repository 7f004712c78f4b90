#pragma once
// Fills the daemon's address book through ApplyBatch, as an importer would.

#include <cstddef>

#include "service_fixture.hpp"

namespace kinroll::bench_carddav {

// Creates `count` contacts, each a raw contact with a name, two phones, an e-mail, a postal
// address and a note, in batches of a few thousand operations. Throws on any refused batch.
// Returns how many batches it sent.
int add_contacts(testing::ServiceHarness& harness, int count);

// Creates `count` contacts, each with a name and a photo of `photo_bytes` random bytes, one
// ApplyBatch call each.
void add_photo_contacts(testing::ServiceHarness& harness, int count, std::size_t photo_bytes);

// Adds one more contact (person `i`) in one ApplyBatch call; the call's round trip in ms.
double add_one_contact(testing::ServiceHarness& harness, int i);

}  // namespace kinroll::bench_carddav
