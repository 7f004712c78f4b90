#pragma once
// The order in which a person of the user's locale sorts names (Åsa among the A's in English,
// after Z in Swedish): ICU collation for the locale that rules LC_COLLATE.

#include <unicode/uversion.h>

#include <memory>
#include <string>
#include <string_view>

U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END

namespace kinroll::text {

// The locale of LC_COLLATE as POSIX resolves it from the environment (LC_ALL, else LC_COLLATE,
// else LANG: the first that is set and not empty), in ICU's form: "sv_SE.UTF-8" is "sv_SE",
// "de_DE@euro" is "de_DE"; "C", "POSIX" and nothing at all are "" (ICU's root order). Null
// pointers stand for unset variables.
std::string collation_locale(const char* lc_all, const char* lc_collate, const char* lang);
std::string collation_locale_from_environment();

// Sort keys of one locale's collation: names compare as the locale sorts them when their keys
// compare as byte strings. Not thread-safe: one per thread.
class NameCollator {
 public:
  // `locale` as collation_locale gives it; throws std::runtime_error when ICU has no collation
  // data at all.
  explicit NameCollator(const std::string& locale);
  ~NameCollator();
  NameCollator(const NameCollator&) = delete;
  NameCollator& operator=(const NameCollator&) = delete;

  std::string sort_key(std::string_view name) const;

 private:
  std::unique_ptr<icu::Collator> collator_;
};

}  // namespace kinroll::text
