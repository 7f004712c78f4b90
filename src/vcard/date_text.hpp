#pragma once
// Event dates as the store keeps them: "YYYY-MM-DD", or "--MM-DD" for a date without a year.

#include <string>
#include <string_view>

namespace kinroll::vcard {

// The date of a BDAY, ANNIVERSARY or similar value: the basic forms (19800322, --0322) get their
// hyphens, a time after "T" is dropped, and the year 1604 (how the writer and Apple's programs
// mark a date without a year) becomes "--". Other texts are kept as written, without line
// breaks.
std::string normalize_date(std::string_view value);

}  // namespace kinroll::vcard
