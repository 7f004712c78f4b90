/*
 * Picks the locale whose rules order people's names and turns names into byte strings that sort in
 * that order. A NameCollator opens one ICU collator when constructed, from a locale name in the
 * form collation_locale gives, and sort_key uses it for each name, so that sorting a list compares
 * ready-made bytes instead of collating at each comparison.
 */
#include "text/name_collation.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <stdexcept>

namespace kinroll::text {
namespace {

bool is_set_variable(const char* value) {
  return value != nullptr && *value != '\0';
}

}  // namespace

// The first usable variable decides alone, even when it holds "C": LC_ALL=C with LANG=sv_SE.UTF-8
// gives an empty name, not "sv_SE".
std::string collation_locale(const char* lc_all, const char* lc_collate, const char* lang) {
  const char* chosen = is_set_variable(lc_all)       ? lc_all
                       : is_set_variable(lc_collate) ? lc_collate
                       : is_set_variable(lang)       ? lang
                                                     : "";
  std::string name(chosen);
  // language[_territory][.codeset][@modifier]: ICU takes the first two.
  name = name.substr(0, name.find_first_of(".@"));
  if (name == "C" || name == "POSIX") return {};
  return name;
}

std::string collation_locale_from_environment() {
  return collation_locale(std::getenv("LC_ALL"), std::getenv("LC_COLLATE"), std::getenv("LANG"));
}

NameCollator::NameCollator(const std::string& locale) {
  UErrorCode status = U_ZERO_ERROR;
  // An empty name would make ICU take its own default locale; the root order is meant.
  const auto icu_locale = locale.empty() ? icu::Locale::getRoot() : icu::Locale(locale.c_str());
  collator_.reset(icu::Collator::createInstance(icu_locale, status));
  if (U_FAILURE(status) || !collator_) {
    throw std::runtime_error(std::string("ICU has no collation for names: ") + u_errorName(status));
  }
}

NameCollator::~NameCollator() = default;

std::string NameCollator::sort_key(std::string_view name) const {
  const auto text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
  std::string key(64, '\0');
  // ICU returns the length the whole key needs, even when the buffer is too small for it. A key of
  // 200 bytes does not fit the first 64, so the buffer grows to 200 and the second pass succeeds.
  for (;;) {
    const auto length = collator_->getSortKey(text, reinterpret_cast<std::uint8_t*>(key.data()),
                                              static_cast<std::int32_t>(key.size()));
    if (length <= static_cast<std::int32_t>(key.size())) {
      // The key ends with a zero byte of its own, which every key has.
      key.resize(static_cast<std::size_t>(length > 0 ? length - 1 : 0));
      return key;
    }
    key.resize(static_cast<std::size_t>(length));
  }
}

}  // namespace kinroll::text
