#pragma once
// After the keyring holds a new token, EDS must read it again: its address-book backend
// keeps the password it used last and, on a 401, reports the credentials rejected and stops
// syncing (or prompts the user). Asking EDS's source registry to invoke "credentials
// required" for the book makes it read the keyring and reconnect. The request waits until the
// source EDS holds names the port just bound, so that the new token never travels to an old
// port; pushes wait for the request. Runs on the pusher connection's strand.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "eds_push/eds_pusher.hpp"

namespace kinroll::eds_push {

inline constexpr const char* kRegistryName = "org.gnome.evolution.dataserver.Sources5";
inline constexpr const char* kSourceManagerPath = "/org/gnome/evolution/dataserver/SourceManager";
inline constexpr const char* kSourceInterface = "org.gnome.evolution.dataserver.Source";

// How long the request waits for EDS's registry to load the source files just written (it
// takes under a second when idle).
inline constexpr std::chrono::milliseconds kSourcePortWait = std::chrono::seconds(10);

// After the request, how long a source left awaiting credentials (a late "rejected" of the
// old token) is answered with the request again, and at most how many times.
inline constexpr std::chrono::milliseconds kRejectionWatch = std::chrono::seconds(30);
inline constexpr int kRejectionRequests = 3;

// Whether the key-file text of an EDS source sets Port=`port` in its [Authentication] group.
bool source_names_port(std::string_view data, std::uint16_t port);

// When EDS's registry is on the bus (it is never started for this), waits up to `wait` until
// its source of the pusher's book names `port`, then calls InvokeCredentialsRequired
// ("required" and four empty strings) on it and releases the pusher's held pushes once the
// pusher has noted the token accepted, or after `wait` more (at the latest when it ends). Then, for
// `watch`, calls it again, up to kRejectionRequests times, whenever the source's ConnectionStatus
// is "awaiting-credentials" or the registry's last credentials request for it says "rejected",
// until it shows "connected" after such a call. Every outcome is a debug
// record under kinroll::eds_push; nothing is thrown.
boost::asio::awaitable<void> request_credentials(std::shared_ptr<EdsPusher> pusher,
                                                 std::uint16_t port,
                                                 std::chrono::milliseconds wait = kSourcePortWait,
                                                 std::chrono::milliseconds watch = kRejectionWatch);

}  // namespace kinroll::eds_push
