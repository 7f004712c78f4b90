/*
 * Scans text once for characters D-Bus cannot carry, copying nothing until one turns up, then puts
 * U+FFFD for each.
 */
#include "platform/bus_text.hpp"

#include <unicode/utf.h>
#include <unicode/utf8.h>

#include <cstdio>

namespace kinroll::platform {

namespace {

constexpr std::string_view kReplacement = "\xef\xbf\xbd";  // U+FFFD

std::string code_point_name(UChar32 c) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
  return name;
}

}  // namespace

std::optional<BusTextRepair> repaired_for_bus(std::string_view text) {
  std::optional<BusTextRepair> repair;
  std::size_t copied = 0;  // text before this is in repair->text already
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    UChar32 c = 0;
    // Moves i past the character; c is negative when it is ill-formed.
    U8_NEXT(text.data(), i, text.size(), c);
    // Ill-formed (c < 0), a noncharacter, or NUL.
    if (c > 0 && U_IS_UNICODE_CHAR(c)) continue;
    if (!repair) repair.emplace(BusTextRepair{{}, c < 0 ? "ill-formed UTF-8" : code_point_name(c)});
    // With "a", NUL, "b": start is 1 and copied 0, so "a" and U+FFFD go in, copied becomes 2 and
    // the tail adds "b".
    repair->text.append(text.substr(copied, start - copied)).append(kReplacement);
    copied = i;
  }
  if (repair) repair->text.append(text.substr(copied));
  return repair;
}

}  // namespace kinroll::platform
