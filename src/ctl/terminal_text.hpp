#pragma once
// Text from cards made fit for a terminal: control characters (which could move the cursor,
// clear the screen or retitle the window) written as escapes, and the width a text takes in
// columns, for aligning tables.

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace kinroll::ctl {

// `text` (UTF-8) with every control character as an escape: \t, \n, \r, \x1b for the other
// C0 controls and DEL, \u0085 for C1 controls, line and paragraph separators and bidi
// controls. A backslash stays as it is.
std::string terminal_safe(std::string_view text);

// `text` as it goes to standard output: terminal_safe when that is a terminal, as it is for
// a pipe or a file, which scripts read.
std::string for_stdout(std::string_view text);

// Columns `text` takes on a terminal: East Asian wide and fullwidth characters take two,
// combining marks and format characters none, every other character one.
std::size_t display_width(std::string_view text);

// The widest a table pads its name column to: a longer name still shows whole, and the columns
// after it move right on its line only.
inline constexpr std::size_t kWidestPaddedName = 40;

// Writes `text` and the blanks after it that make it `width` columns wide (none when it is as
// wide already).
void pad_to(std::ostream& out, std::string_view text, std::size_t width);

}  // namespace kinroll::ctl
