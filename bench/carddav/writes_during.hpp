#pragma once
// D-Bus writes made while a long CardDAV answer is being built and sent: how long a client of
// the bus waits behind the server's work.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "service_fixture.hpp"

namespace kinroll::bench_carddav {

// D-Bus writes (ApplyBatch of one contact, persons `first_person` on), one after another, while
// `multiget` is answered on a connection of its own; the round trip of each write sent before
// the answer came. The answer must hold `hrefs` vCards.
std::vector<double> writes_during_multiget(testing::ServiceHarness& harness, std::uint16_t port,
                                           const std::string& multiget, std::size_t hrefs,
                                           int first_person);

// One line of the writes' median, p99 and maximum round trip, against 50 ms; `during` says
// what was answered meanwhile.
void print_writes(const std::vector<double>& writes, const std::string& during);

}  // namespace kinroll::bench_carddav
