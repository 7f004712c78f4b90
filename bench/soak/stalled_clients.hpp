#pragma once
// Clients that stall: one connects and sends nothing, one sends half a request (half of its
// head, or its head and half of its body) and stops. The server sets no timeouts, so each
// such connection must stay open and unanswered for as long as the client holds it; then the
// client closes it and starts another. Neither may hurt the other clients.

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

#include "dav_client.hpp"
#include "starting_book.hpp"
#include "tally.hpp"

namespace kinroll::soak {

using SteadyTime = std::chrono::steady_clock::time_point;

void run_idle_client(const DavEndpoint& endpoint, SteadyTime end, Tally& tally,
                     std::stop_token stop);
void run_half_request_client(const DavEndpoint& endpoint, const StartingBook& book, SteadyTime end,
                             Tally& tally, std::stop_token stop);

}  // namespace kinroll::soak
