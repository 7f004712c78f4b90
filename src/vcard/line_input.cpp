#include "vcard/line_input.hpp"

#include <algorithm>
#include <string_view>

namespace kinroll::vcard {

namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace

LineInput::LineInput(std::istream& in, std::size_t max_line_bytes)
    : in_(in), max_line_bytes_(max_line_bytes), buffer_(kBufferBytes) {}

bool LineInput::fill() {
  if (begin_ == end_) begin_ = end_ = 0;
  if (end_ == buffer_.size()) {  // keep the unread bytes, make room after them
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
    end_ -= begin_;
    begin_ = 0;
  }
  if (!in_.good()) return false;
  in_.read(buffer_.data() + end_, static_cast<std::streamsize>(buffer_.size() - end_));
  // A short last read sets the stream's fail bit although bytes arrived, so gcount() decides here
  // and good() stops the next call.
  const auto got = static_cast<std::size_t>(in_.gcount());
  end_ += got;
  return got > 0;
}

std::optional<char> LineInput::peek() {
  if (begin_ == end_ && !fill()) return std::nullopt;
  return buffer_[begin_];
}

std::optional<PhysicalLine> LineInput::next() {
  PhysicalLine line;
  if (!started_) {
    started_ = true;
    while (end_ - begin_ < kUtf8Bom.size() && fill()) {
    }
    const std::string_view head(buffer_.data() + begin_, end_ - begin_);
    if (head.starts_with(kUtf8Bom)) begin_ += kUtf8Bom.size();
    line.utf16 = head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF");
  }
  if (begin_ == end_ && !fill()) return std::nullopt;

  line.number = ++line_number_;
  std::size_t length = 0;
  // Whether `count` more bytes fit the line; the line is marked too long when not.
  const auto fits = [&](std::size_t count) {
    length += count;
    if (length <= max_line_bytes_) return true;
    line.too_long = true;
    line.text.clear();
    line.text.shrink_to_fit();
    return false;
  };
  for (;;) {
    if (begin_ == end_ && !fill()) return line;  // last line without a line end
    const char* first = buffer_.data() + begin_;
    const char* last = buffer_.data() + end_;
    const char* stop = std::find_if(first, last, [](char c) { return c == '\n' || c == '\r'; });
    const auto count = static_cast<std::size_t>(stop - first);
    if (fits(count)) line.text.append(first, count);
    begin_ += count;
    if (stop == last) continue;
    const char end_char = *stop;
    ++begin_;
    if (end_char == '\n') {
      if (line_ends_ == LineEnds::unknown) line_ends_ = LineEnds::other;
      return line;
    }
    // CR LF, a lone CR, and the CR CR LF some exports write all end one line; but a CR without
    // LF in a CR LF file is part of its line.
    std::size_t returns = 1;
    for (; peek() == '\r'; ++returns) ++begin_;
    const bool line_feed = peek() == '\n';
    if (line_feed) ++begin_;
    if (line_ends_ == LineEnds::unknown) {
      line_ends_ = line_feed ? LineEnds::crlf : LineEnds::other;
    }
    if (line_feed || line_ends_ != LineEnds::crlf || !peek()) return line;
    // As the escaped line break of the text it stands in ("\n"): a value unescapes it to a line
    // break, and nowhere else (a name, a parameter) does it break the line when written back.
    for (std::size_t i = 0; i < returns && fits(2); ++i) line.text.append("\\n");
  }
}

}  // namespace kinroll::vcard
