#include "vcard/display_name.hpp"

#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <initializer_list>

#include "platform/utf8.hpp"

namespace kinroll::vcard {

namespace {

// The scripts whose names put the family name first and are written without spaces between
// their parts; a name holding any of their letters is taken for one of them.
bool family_name_first(std::string_view text) {
  const char* const bytes = text.data();
  const auto length = static_cast<std::int32_t>(text.size());  // a card is at most 16 MiB
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) continue;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    if (U_FAILURE(status)) continue;
    if (script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA ||
        script == USCRIPT_HANGUL) {
      return true;
    }
  }
  return false;
}

void append(std::string& out, std::string_view part, std::string_view separator) {
  part = platform::trim_unicode_space(part);
  if (part.empty()) return;
  if (!out.empty()) out += separator;
  out += part;
}

std::string joined(std::initializer_list<std::string_view> parts, std::string_view separator) {
  std::string out;
  for (std::string_view part : parts) append(out, part, separator);
  return out;
}

}  // namespace

std::string phone_style_name(const NameParts& parts) {
  std::string core;
  if (family_name_first(parts.family) || family_name_first(parts.middle) ||
      family_name_first(parts.given)) {
    core = joined({parts.family, parts.middle, parts.given}, "");
  } else {
    core = joined({parts.given, parts.middle, parts.family}, " ");
  }
  return joined({parts.prefix, core, parts.suffix}, " ");
}

std::string reading_name(std::string_view family, std::string_view middle, std::string_view given) {
  return joined({family, middle, given}, " ");
}

}  // namespace kinroll::vcard
