#pragma once
// What kinrollctl knows of the daemon's CardDAV server: its address from the port file, its
// token file, and the one request it sends, which makes the daemon give every contact its
// CardDAV resource id (the daemon assigns them on first use; kinrollctl never writes them).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kinroll::ctl {

inline constexpr const char* kCardDavUser = "quorvel";

// The port of the running daemon's CardDAV server; nothing without a readable port file.
std::optional<std::uint16_t> carddav_port();

// "http://127.0.0.1:PORT/addressbook/main/".
std::string carddav_url(std::uint16_t port);

std::filesystem::path token_file();

// Lists the address book over CardDAV (PROPFIND, Depth 1), which gives every contact its
// resource id. Throws CtlError.
void request_resource_ids();

}  // namespace kinroll::ctl
