#pragma once
// `list` on a terminal: a header and aligned columns of id, name, phone number and e-mail
// address, every text from a card with its control characters escaped.

#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "ctl/output.hpp"

namespace kinroll::ctl {

// `emails`: raw contact id -> the e-mail address shown beside the number.
void print_table(std::ostream& out, const std::vector<ListedContact>& contacts,
                 const std::unordered_map<std::int64_t, std::string>& emails);

}  // namespace kinroll::ctl
