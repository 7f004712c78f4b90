#pragma once
// The region whose numbering plan reads the numbers the user types without a country code:
// the setting file's, else the territory of the locale that governs telephone numbers.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kinroll::phone {

struct RegionChoice {
  std::string region;  // an upper-case ISO 3166 code the library knows; empty for none
  // Where it came from ("LANG=de_DE.UTF-8", the setting file's path), or why there is none.
  std::string source;
};

// The territory of a locale name ("de_DE.UTF-8@euro" -> "DE"); nothing for "C", "POSIX" or a
// name without one ("en").
std::optional<std::string> locale_territory(std::string_view locale);

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The first word of `setting_file` (upper-cased) when the library knows it as a region;
// otherwise the territory of the telephone locale, chosen as the C library chooses a category's
// locale: LC_ALL, else LC_TELEPHONE, else LANG, the first that is set and not empty.
RegionChoice resolve_region(const std::filesystem::path& setting_file, const EnvLookup& env);

// As above, from the process environment.
RegionChoice resolve_region(const std::filesystem::path& setting_file);

// "DE (from LANG=de_DE.UTF-8)", or "none (LANG=C names no region)".
inline std::string describe(const RegionChoice& choice) {
  if (choice.region.empty()) return "none (" + choice.source + ")";
  return choice.region + " (from " + choice.source + ")";
}

}  // namespace kinroll::phone
