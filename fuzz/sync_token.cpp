// parse_sync_token on any text. It never throws; a token it accepts must survive a round trip
// through format_sync_token.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "carddav/identifiers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kinroll::carddav;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto counter = parse_sync_token(text);
  if (parse_sync_token(format_sync_token(counter)) != counter) std::abort();
  return 0;
}
