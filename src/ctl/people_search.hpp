#pragma once
// The people a search finds: every word of the query in their names, organisations or e-mail
// addresses (folded as text/search_folding says), or, for a query that reads as a phone
// number, a number the daemon matches with it; sorted as the user's locale sorts names.

#include <cstdint>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "ctl/people_records.hpp"
#include "text/search_folding.hpp"

namespace kinroll::ctl {

// Text that reads as a phone number: digits with the usual separators, at least three digits.
bool looks_like_number(const std::string& text);

// One contact each (under its lowest live raw contact id), in collation order of the display
// names. `by_number`, when valid: raw contacts that match whatever their text, asked for while
// the book is read. Reads the book in a few threads of its own, each with its own connection.
// Throws CtlError.
std::vector<PersonRecord> find_people(const std::string& query,
                                      std::future<std::set<std::int64_t>> by_number,
                                      const text::LatinSpelling& spelling);

// The people of the query `words` (the words of the command line, joined by spaces): asks the
// daemon for the owners of the number when the query reads as one, and makes sure it runs (so
// that the book is up to date) when it does not. Throws UsageError for a query without words.
std::vector<PersonRecord> people_matching(const std::vector<std::string>& words);

}  // namespace kinroll::ctl
