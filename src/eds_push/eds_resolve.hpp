#pragma once
// The bus calls of an EDS refresh push: finding EDS's address-book factory,
// having it open the daemon's source, and asking the address book to refresh. All of them
// run on the pusher connection's strand; the pusher must outlive the call.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eds_push/eds_pusher.hpp"

namespace kinroll::eds_push {

inline constexpr std::string_view kFactoryNamePrefix = "org.gnome.evolution.dataserver.AddressBook";
inline constexpr const char* kFactoryPath = "/org/gnome/evolution/dataserver/AddressBookFactory";
inline constexpr const char* kFactoryInterface =
    "org.gnome.evolution.dataserver.AddressBookFactory";
inline constexpr const char* kAddressBookInterface = "org.gnome.evolution.dataserver.AddressBook";

// N of a factory name "org.gnome.evolution.dataserver.AddressBook<N>": the name is longer
// than the prefix, starts with it, and the rest is an unsigned decimal number that fits in
// 32 bits, with one optional leading "+". Nothing for any other name.
std::optional<std::uint32_t> factory_number(std::string_view name);

// The qualifying name with the largest N (the first of equals in `names` order), or nothing.
std::optional<std::string> choose_factory(const std::vector<std::string>& names);

// ListNames, the largest factory, OpenAddressBook(source_uid). Throws the failure with the
// step's context: "locating AddressBook factory bus", "decoding ListNames reply",
// "AddressBookFactory.OpenAddressBook(<uid>)", "decoding OpenAddressBook reply".
boost::asio::awaitable<AddressBookTarget> resolve_address_book(const EdsPusher& pusher);

// Refresh on the target. Throws the failure under "Refresh() on <bus name> <object path>".
boost::asio::awaitable<void> refresh_address_book(const EdsPusher& pusher,
                                                  const AddressBookTarget& target);

}  // namespace kinroll::eds_push
