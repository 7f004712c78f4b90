#pragma once
// The floor of a CardDAV write: the same change to the store made by one ApplyBatch over
// D-Bus, built from the rows the card reads as, before any clock starts.
//   creation:    insert_raw (the card's name, the CardDAV account) + add_data of each row;
//   replacement: update_raw (the card's name) + delete_data of every row + add_data of each;
//   deletion:    delete_raw.

#include <cstdint>
#include <vector>

#include "bus_client.hpp"
#include "service_fixture.hpp"
#include "vcard/card_reader.hpp"

namespace kinroll::bench_carddav_writes {

// A raw contact the floor made, and the ids of its current rows.
struct FloorContact {
  std::uint32_t raw_contact_id = 0;
  std::vector<std::uint32_t> row_ids;
};

platform::MessagePtr creation_batch(testing::ServiceHarness& harness, const vcard::ReadCard& card);
platform::MessagePtr replacement_batch(testing::ServiceHarness& harness,
                                       const FloorContact& contact, const vcard::ReadCard& card);
platform::MessagePtr deletion_batch(testing::ServiceHarness& harness, std::uint32_t raw_contact_id);

// The ids ApplyBatch created, in the order of its operations. Throws unless the call
// succeeded with `operations` results.
std::vector<std::uint32_t> created_ids(const testing::BusClient::Reply& reply,
                                       std::size_t operations);

// The one card of `text`; throws when it does not read as exactly one.
vcard::ReadCard read_one_card(const std::string& text);

}  // namespace kinroll::bench_carddav_writes
