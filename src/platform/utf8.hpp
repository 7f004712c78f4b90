#pragma once
// UTF-8 checks, repair and Unicode white-space trimming for text that arrives from outside.

#include <string>
#include <string_view>

namespace kinroll::platform {

// Well-formed UTF-8: no stray continuation bytes, no truncated sequences, no overlong forms,
// no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) noexcept;

// `bytes` with every ill-formed part replaced by U+FFFD, one per maximal subpart (the
// practice Unicode recommends), so that text from the filesystem can be printed.
std::string lossy_utf8(std::string_view bytes);

// `text` (valid UTF-8) without Unicode white space (the White_Space property) at both ends.
std::string_view trim_unicode_space(std::string_view text) noexcept;

}  // namespace kinroll::platform
