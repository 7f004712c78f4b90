#pragma once
// Unfolding: physical lines to logical (content) lines. A line that starts with a space or a
// tab continues the one before (vCard 3.0 and 4.0 drop that one character; 2.1 keeps it, as
// its folding only breaks before white space); a QUOTED-PRINTABLE value ending in "=" goes on
// with the next line (a soft line break); a 2.1 BASE64 value goes on over lines of Base64
// until an empty line. A plain 2.1 value whose line ends in a lone backslash goes on with the
// next line too, unless that one is a property of its own: Windows Mobile writes the line breaks
// of a street that way, the backslash escaping the line break, so the two are joined by an
// escaped line break ("\n") and the value keeps it.

#include <cstddef>
#include <istream>
#include <optional>
#include <string>

#include "vcard/line_input.hpp"

namespace kinroll::vcard {

struct LogicalLine {
  std::size_t number = 0;  // line number of its first physical line
  std::string text;
  std::size_t bytes = 0;  // physical bytes it took, line ends included
  bool too_long = false;  // over the limit: `text` is empty
  bool utf16 = false;     // the file is UTF-16 (first line only)
};

class LogicalLines {
 public:
  LogicalLines(std::istream& in, std::size_t max_line_bytes);

  // The next logical line; nothing at the end of the input. `version21` selects 2.1's rules.
  std::optional<LogicalLine> next(bool version21);

  // Gives a line back: the next call to next() returns it again.
  void push_back(LogicalLine line);

 private:
  std::optional<PhysicalLine> take();

  LineInput input_;
  std::size_t max_line_bytes_;
  std::optional<PhysicalLine> lookahead_;
  std::optional<LogicalLine> returned_;
};

}  // namespace kinroll::vcard
