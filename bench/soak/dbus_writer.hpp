#pragma once
// A D-Bus writer: on a bus connection of its own it sends single changes and, every fifth
// call, a batch of them, recording each acknowledged change in its ledger.

#include <stop_token>
#include <string>

#include "starting_book.hpp"
#include "tally.hpp"
#include "write_ledger.hpp"

namespace kinroll::soak {

inline constexpr int kWriters = 8;

// Adopts this writer's share of the starting book into `ledger`, then writes until `stop`.
void run_writer(int writer, const std::string& bus_address, const StartingBook& book,
                WriteLedger& ledger, Tally& tally, std::stop_token stop);

}  // namespace kinroll::soak
