#pragma once
// Contacts as the daemon's CardDAV server serves them: the same vCard writer over the same
// rows, read from the database read-only, so every card is byte for byte what a GET returns.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "ctl/book_view.hpp"

namespace kinroll::ctl {

// Writes the cards of `ids`, or of every contact when `ids` is empty, in that order (by id
// when all). A contact without its CardDAV resource id yet has one assigned by the daemon
// first. An id that is not a contact throws CtlError before anything is written. Returns the
// number of cards written.
std::size_t write_cards(BookView& book, std::vector<std::int64_t> ids, std::ostream& out);

// The card of one stored contact (which has its resource id).
std::string card_text(const StoredContact& contact);

}  // namespace kinroll::ctl
