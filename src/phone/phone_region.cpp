/*
 * Chooses the region for numbers typed without a country code and records where it came from, for
 * describe() to show. A valid word in the setting file wins; otherwise the first locale variable
 * that is set decides alone. Each candidate is upper-cased and then checked with
 * is_known_region(), so the result holds a known region or an empty one. The environment comes in
 * through a function, which lets a caller supply its own values.
 */
#include "phone/phone_region.hpp"

#include <cstdlib>

#include "phone/phone_numbers.hpp"
#include "platform/bounded_read.hpp"
#include "platform/path_text.hpp"

namespace kinroll::phone {

namespace {

// A region code and some white space: anything longer is not one.
constexpr std::size_t kSettingLimit = 64;

// Changes ASCII letters only, so the result does not depend on the process locale as std::toupper
// would.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Gives nothing for text that is empty or all white space; "de\n" gives "de".
std::optional<std::string> first_word(const std::string& text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto begin = text.find_first_not_of(kSpace);
  if (begin == std::string::npos) return std::nullopt;
  const auto end = text.find_first_of(kSpace, begin);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace

std::optional<std::string> locale_territory(std::string_view locale) {
  // language[_territory][.codeset][@modifier]
  const auto cut = locale.find_first_of(".@");
  // Cutting first keeps an underscore in the codeset or modifier from being taken for the one
  // before the territory.
  if (cut != std::string_view::npos) locale = locale.substr(0, cut);
  const auto underscore = locale.find('_');
  if (underscore == std::string_view::npos || underscore + 1 == locale.size()) return std::nullopt;
  return upper(locale.substr(underscore + 1));
}

RegionChoice resolve_region(const std::filesystem::path& setting_file, const EnvLookup& env) {
  std::string ignored;
  if (const auto text = platform::read_regular_file(setting_file, kSettingLimit)) {
    if (const auto word = first_word(*text)) {
      auto region = upper(*word);
      if (is_known_region(region)) {
        return {std::move(region), platform::display_path(setting_file)};
      }
      // Starts with "; " because it is appended to whichever source is returned below, so a
      // mistyped setting still shows up there.
      ignored =
          "; " + platform::display_path(setting_file) + " ignored: \"" + *word + "\" is no region";
    }
  }
  for (const char* name : {"LC_ALL", "LC_TELEPHONE", "LANG"}) {
    const auto value = env(name);
    if (!value || value->empty()) continue;
    const std::string source = std::string(name) + "=" + *value;
    const auto territory = locale_territory(*value);
    if (territory && is_known_region(*territory)) return {*territory, source + ignored};
    // The search ends here even though no region was found: with LC_ALL=C and LANG=de_DE.UTF-8 the
    // result is none, not "DE".
    return {{}, source + " names no region" + ignored};
  }
  return {{}, "no LC_ALL, LC_TELEPHONE or LANG" + ignored};
}

RegionChoice resolve_region(const std::filesystem::path& setting_file) {
  return resolve_region(setting_file, [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace kinroll::phone
