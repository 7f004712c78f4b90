#pragma once
// A CardDAV client: one connection kept alive, or a new connection per request asking for
// "Connection: close". It sends GETs, addressbook-multiget reports and Depth 1 PROPFINDs of
// contacts of the starting book, which are never deleted, so every answer must hold them all.

#include <cstdint>
#include <stop_token>
#include <string>

#include "starting_book.hpp"
#include "tally.hpp"

namespace kinroll::soak {

inline constexpr int kDavClients = 50;

struct DavEndpoint {
  std::uint16_t port = 0;
  std::string authorization;  // the Basic credentials
};

void run_dav_client(int client, bool keep_alive, const DavEndpoint& endpoint,
                    const StartingBook& book, Tally& tally, std::stop_token stop);

}  // namespace kinroll::soak
