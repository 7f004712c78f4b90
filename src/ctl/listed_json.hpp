#pragma once
// `list --json` and `search --json`: each contact with its main phone and its e-mail addresses,
// their types as words ("mobile", "work") beside Android's codes.

#include <nlohmann/json.hpp>
#include <vector>

#include "ctl/output.hpp"

namespace kinroll::ctl {

nlohmann::json listed_json(const std::vector<ListedContact>& contacts);

}  // namespace kinroll::ctl
