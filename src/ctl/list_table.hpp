#pragma once
// `list` on a terminal: a header and aligned columns of id, name, phone number and e-mail
// address, every text from a card with its control characters escaped.

#include <ostream>
#include <vector>

#include "ctl/output.hpp"

namespace kinroll::ctl {

// The primary e-mail address, else the first, is shown beside the number.
void print_table(std::ostream& out, const std::vector<ListedContact>& contacts);

}  // namespace kinroll::ctl
