#pragma once
// The few facts of a request that the CardDAV handler dispatches on.

#include <optional>
#include <string>

#include "carddav/http_types.hpp"

namespace kinroll::carddav {

struct RequestFacts {
  std::string method;                        // as sent, case kept
  std::string path;                          // no query, not decoded or normalised; "/" when empty
  bool deep = false;                         // a Depth other than "0"
  std::optional<std::string> if_none_match;  // the first If-None-Match exactly as sent
};

RequestFacts read_request_facts(const Request& request);

}  // namespace kinroll::carddav
