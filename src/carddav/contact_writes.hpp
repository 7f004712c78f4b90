#pragma once
// PUT and DELETE of one contact resource: the card read by the shared vCard reader and stored
// at the name the client gave it, or the contact soft-deleted, each in one transaction under
// the store lock, with the request's preconditions judged in that same transaction.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <string>

#include "carddav/carddav_state.hpp"
#include "carddav/http_types.hpp"
#include "vcard/card_reader.hpp"

namespace kinroll::carddav {

// The largest card a PUT may carry, as the book advertises it.
inline constexpr std::size_t kMaxResourceBytes = vcard::kMaxCardBytes;

// The account of contacts made over CardDAV.
inline constexpr const char* kCardDavAccountType = "org.quorvel.carddav";
inline constexpr const char* kCardDavAccountName = "carddav";

// `name`: the contact's name from the request path (before ".vcf"), as sent.
boost::asio::awaitable<Response> put_contact(const Request& request, std::string name,
                                             const CardDavState& state);
boost::asio::awaitable<Response> delete_contact(const Request& request, std::string name,
                                                const CardDavState& state);

}  // namespace kinroll::carddav
