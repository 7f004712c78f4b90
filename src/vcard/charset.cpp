/*
 * Converts bytes to UTF-8 with iconv into a buffer that grows as needed, putting U+FFFD for input
 * that cannot be decoded instead of giving up on the text.
 */
#include "vcard/charset.hpp"

#include <iconv.h>

#include <cerrno>
#include <memory>
#include <type_traits>

#include "vcard/content_line.hpp"

namespace kinroll::vcard {

namespace {

struct IconvClose {
  void operator()(iconv_t cd) const noexcept { iconv_close(cd); }
};
using Converter = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvClose>;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

bool is_utf8_charset(std::string_view charset) {
  return iequals(charset, "UTF-8") || iequals(charset, "UTF8") || iequals(charset, "US-ASCII") ||
         iequals(charset, "ASCII");
}

std::optional<std::string> to_utf8(std::string_view bytes, std::string_view charset) {
  const std::string name(charset);
  iconv_t raw = iconv_open("UTF-8", name.c_str());
  if (raw == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Wrapped only after the check: the failure value is -1, not null, so the deleter would hand it
  // to iconv_close.
  const Converter cd(raw);

  std::string out;
  // Four output bytes per input byte, and 16 more so that the size is never 0 and doubling always
  // gains room: 10 bytes start with 56.
  out.resize(bytes.size() * 4 + 16);
  std::string input(bytes);
  char* in_ptr = input.data();
  std::size_t in_left = input.size();
  std::size_t written = 0;
  for (;;) {
    // Worked out afresh on each pass, since a resize may move the buffer; `written` is an offset
    // and stays valid.
    char* out_ptr = out.data() + written;
    std::size_t out_left = out.size() - written;
    const std::size_t result =
        iconv(cd.get(), in_left > 0 ? &in_ptr : nullptr, &in_left, &out_ptr, &out_left);
    written = out.size() - out_left;
    if (result != static_cast<std::size_t>(-1)) {
      if (in_left == 0) break;
      continue;
    }
    // iconv has already moved in_ptr past what it converted, so the next pass repeats nothing.
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else if (errno == EILSEQ || errno == EINVAL) {
      // A byte the character set does not define, or a sequence cut short at the end.
      if (out.size() - written < kReplacement.size()) out.resize(out.size() * 2);
      out.replace(written, kReplacement.size(), kReplacement);
      written += kReplacement.size();
      // Skips a single byte and tries again from the one after it.
      ++in_ptr;
      --in_left;
      if (in_left == 0) break;
    } else {
      break;
    }
  }
  out.resize(written);
  return out;
}

}  // namespace kinroll::vcard
