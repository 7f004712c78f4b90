#pragma once
// Physical lines of a vCard file, read through a fixed buffer: CR LF, LF, a lone CR and the
// CR CR LF of some exports all end a line; a UTF-8 byte order mark at the start is skipped. A line
// longer than the limit is not held: it is reported as too long and its bytes are skipped.
// In a file whose first line ends in CR LF, a CR without LF after it is a line break some
// programs leave inside a value: it stays in the line, as the escaped line break "\n".

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace kinroll::vcard {

struct PhysicalLine {
  std::size_t number = 0;  // 1-based
  std::string text;        // without its line end
  bool too_long = false;   // over the limit: `text` is empty, the bytes were skipped
  bool utf16 = false;      // the file starts with a UTF-16 byte order mark (first line only)
};

class LineInput {
 public:
  LineInput(std::istream& in, std::size_t max_line_bytes);

  // The next line; nothing at the end of the input.
  std::optional<PhysicalLine> next();

 private:
  bool fill();  // more bytes into the buffer; false at the end of the input
  std::optional<char> peek();

  std::istream& in_;
  std::size_t max_line_bytes_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t line_number_ = 0;
  bool started_ = false;
  // How the file's lines end, from its first line end: only CR LF files keep a lone CR.
  enum class LineEnds { unknown, crlf, other };
  LineEnds line_ends_ = LineEnds::unknown;
};

}  // namespace kinroll::vcard
