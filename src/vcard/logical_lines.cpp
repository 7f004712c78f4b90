/*
 * Joins physical lines into content lines by reading one line ahead. next() takes a first line,
 * finds the encodings its parameters declare, then appends the following lines for as long as a
 * folding rule claims them. The line that no rule claims stays in lookahead_ and starts the next
 * call, while a line handed to push_back() comes out before it. Text that passes the limit is
 * emptied, but folded lines after it are still consumed.
 */
#include "vcard/logical_lines.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vcard/content_line.hpp"

namespace kinroll::vcard {

namespace {

// The encodings a line's parameters declare: an ENCODING parameter, or 2.1's bare word. Only
// parameters count, never a quoted value or a label that happens to spell one (the writer
// writes free-text TYPE labels, which may say anything).
struct Encodings {
  bool quoted_printable = false;
  bool base64 = false;
};

void note_encoding(Encodings& found, std::string_view word) {
  if (word == "QUOTED-PRINTABLE") found.quoted_printable = true;
  if (word == "BASE64" || word == "B") found.base64 = true;
}

Encodings encodings_of(std::string_view text) {
  Encodings found;
  // The parameters between the first ";" and the first ":" outside double quotes, each split
  // into its name and its comma-separated values.
  std::vector<std::string> params(1);
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') quoted = !quoted;
    // Quotes and what they enclose become '"' marks, so a quoted ";" or ":" splits nothing and a
    // quoted word matches no encoding: TYPE="x;BASE64" stays one parameter.
    if (quoted || c == '"') {
      params.back().push_back('"');
      continue;
    }
    if (c == ':') break;
    if (c == ';') {
      params.emplace_back();
      continue;
    }
    params.back().push_back(c);
  }
  // params[0] is the property name, not a parameter.
  for (std::size_t i = 1; i < params.size(); ++i) {
    const std::string param = upper(params[i]);
    const std::size_t equals = param.find('=');
    if (equals == std::string::npos) {
      note_encoding(found, param);
      continue;
    }
    if (std::string_view(param).substr(0, equals) != "ENCODING") continue;
    std::string_view values = std::string_view(param).substr(equals + 1);
    while (!values.empty()) {
      // With no comma left, both minimums fall back to the size, so the last value empties the
      // view and ends the loop.
      const std::size_t comma = std::min(values.find(','), values.size());
      note_encoding(found, values.substr(0, comma));
      values.remove_prefix(std::min(comma + 1, values.size()));
    }
  }
  return found;
}

// A colon is not in the set, so END:VCARD ends a Base64 value even without an empty line before
// it.
bool is_base64_text(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=' || c == ' ' || c == '\t';
  });
}

// The line ends in a backslash that escapes nothing on it: an odd run of them.
bool ends_in_lone_backslash(std::string_view text) {
  // One trailing backslash gives true, two give false. Text made only of backslashes counts whole,
  // and empty text has a run of 0.
  const std::size_t last = text.find_last_not_of('\\');
  const std::size_t run = text.size() - (last == std::string_view::npos ? 0 : last + 1);
  return run % 2 == 1;
}

}  // namespace

LogicalLines::LogicalLines(std::istream& in, std::size_t max_line_bytes)
    : input_(in, max_line_bytes), max_line_bytes_(max_line_bytes) {}

std::optional<PhysicalLine> LogicalLines::take() {
  // The exchange empties lookahead_; a plain move would leave it engaged and the line would be
  // taken twice.
  if (lookahead_) return std::exchange(lookahead_, std::nullopt);
  return input_.next();
}

void LogicalLines::push_back(LogicalLine line) {
  // There is room for one line: a second call before next() replaces the first.
  returned_ = std::move(line);
}

std::optional<LogicalLine> LogicalLines::next(bool version21) {
  // Comes out as it was joined before; version21 has no effect on it.
  if (returned_) return std::exchange(returned_, std::nullopt);
  auto first = take();
  if (!first) return std::nullopt;

  LogicalLine line;
  line.number = first->number;
  line.text = std::move(first->text);
  line.bytes = line.text.size() + 2;
  line.too_long = first->too_long;
  line.utf16 = first->utf16;

  const Encodings encodings = encodings_of(line.text);
  const bool quoted_printable = encodings.quoted_printable;
  const bool base64 = version21 && encodings.base64;
  const bool plain21 = version21 && !quoted_printable && !base64;
  const auto append = [&](std::string_view more) {
    if (line.too_long) return;
    if (line.text.size() + more.size() > max_line_bytes_) {
      line.too_long = true;
      line.text.clear();
      line.text.shrink_to_fit();
      return;
    }
    line.text.append(more);
  };

  for (;;) {
    lookahead_ = input_.next();
    if (!lookahead_) break;
    PhysicalLine& more = *lookahead_;
    std::string_view continuation;
    if (!more.text.empty() && (more.text[0] == ' ' || more.text[0] == '\t')) {
      // "ab" followed by " cd" gives "ab cd" in 2.1 and "abcd" otherwise.
      continuation = std::string_view(more.text).substr(version21 ? 0 : 1);
    } else if (quoted_printable && !line.too_long && line.text.ends_with('=')) {
      // The "=" only marks the soft break and must go before joining: "caf=C3=" and "=A9" give
      // "caf=C3=A9".
      line.text.pop_back();
      continuation = more.text;
    } else if (base64 && is_base64_text(more.text)) {
      continuation = more.text;
    } else if (plain21 && !line.too_long && !more.text.empty() &&
               ends_in_lone_backslash(line.text) && !parse_content_line(more.text, more.number)) {
      // The backslash is already there, so adding "n" completes the escape: "Main St\" and "Flat
      // 3" give "Main St\nFlat 3".
      append("n");
      continuation = more.text;
    } else {
      break;
    }
    line.bytes += more.text.size() + 2;
    // A too long line has no text, so only the soft break case brings one here; the value would
    // lack its bytes, so all of it is dropped.
    if (more.too_long) {
      line.too_long = true;
      line.text.clear();
      line.text.shrink_to_fit();
    } else {
      append(continuation);
    }
    // Only now, as `continuation` points into this line's text. Emptying it marks the line as
    // used; leaving by break keeps it for take().
    lookahead_.reset();
  }
  return line;
}

}  // namespace kinroll::vcard
