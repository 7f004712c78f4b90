#pragma once
// A D-Bus reader: on a bus connection of its own it asks about contacts of the starting book,
// which are never deleted, with every read method in turn, and checks that each answer names
// the contact it asked for.

#include <stop_token>
#include <string>

#include "starting_book.hpp"
#include "tally.hpp"

namespace kinroll::soak {

inline constexpr int kReaders = 8;

void run_reader(int reader, const std::string& bus_address, const StartingBook& book, Tally& tally,
                std::stop_token stop);

}  // namespace kinroll::soak
