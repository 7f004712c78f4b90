#pragma once
// REPORT answers for the one address book: addressbook-query, addressbook-multiget and
// sync-collection.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "carddav/carddav_state.hpp"
#include "carddav/http_types.hpp"
#include "carddav/report_body.hpp"
#include "carddav/snapshot.hpp"

namespace kinroll::carddav {

// The response to a REPORT with `body`; `body_error` is the text of a failure to read it.
boost::asio::awaitable<Response> report(std::string_view body,
                                        const std::optional<std::string>& body_error,
                                        const CardDavState& state);

// The block of one contact in a report answer.
void append_report_entry(std::string& out, const ContactResource& resource, bool want_address_data);
std::string report_entry(const ContactResource& resource, bool want_address_data);

}  // namespace kinroll::carddav
