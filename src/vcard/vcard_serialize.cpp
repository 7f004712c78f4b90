#include "vcard/vcard_serialize.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <span>
#include <vector>

#include "platform/crypto.hpp"
#include "platform/decimal.hpp"
#include "vcard/content_line.hpp"
#include "vcard/kept_property.hpp"
#include "vcard/type_words.hpp"
#include "vcard/written_kind.hpp"

namespace kinroll::vcard {

namespace {

using Column = std::optional<std::string>;

constexpr std::size_t kFirstLineBytes = 75;     // a physical line, CR LF not counted
constexpr std::size_t kContinuationBytes = 74;  // after the leading space
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kRevFallback = "19700101T000000Z";

// ---------------------------------------------------------------------------------------------
// Columns

bool present(const Column& column) {
  // NULL and the empty string both count as absent; white space alone counts as present.
  return column && !column->empty();
}

bool present(std::string_view text) {
  return !text.empty();
}

// The view points into the column's own string and is valid only while that string lives
// unchanged.
std::string_view text_of(const Column& column) {
  return column ? std::string_view(*column) : std::string_view();
}

// data1 .. data10 by their 1-based column number.
std::string_view col(const RowView& row, std::size_t n) {
  // n must be 1 to 10; there is no check, and 0 would wrap to a huge index.
  return row.data[n - 1];
}

// A column as a signed 32-bit decimal; an empty one (NULL) gives nothing.
std::optional<std::int32_t> int_in(std::string_view column) {
  if (column.empty()) return std::nullopt;
  return platform::parse_i32(column);
}

// ---------------------------------------------------------------------------------------------
// Text helpers that append to an output string

void append_esc(std::string& out, std::string_view text) {
  // Plain stretches are copied with one append each, not byte by byte. For "a;b" the loop stops at
  // index 1, appends "a" and "\;" and sets run to 2; the append after the loop adds "b".
  std::size_t run = 0;  // start of the pending run of plain characters
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view replacement;
    switch (text[i]) {
      case '\\':
        replacement = "\\\\";
        break;
      case ';':
        replacement = "\\;";
        break;
      case ',':
        replacement = "\\,";
        break;
      case '\n':
        replacement = "\\n";
        break;
      case '\r':
        replacement = "";
        break;
      default:
        continue;
    }
    out.append(text.data() + run, i - run);
    out.append(replacement);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

void append_quote(std::string& out, std::string_view text) {
  // Double quotes are removed only when the text must be enclosed, because one inside would end
  // the quoted value early: a"b,c becomes "ab,c".
  if (text.find_first_of(",:;") == std::string_view::npos) {
    out.append(text);
    return;
  }
  out.push_back('"');
  for (char c : text) {
    if (c != '"') out.push_back(c);
  }
  out.push_back('"');
}

// Length of the Unicode White_Space character (UTF-8) at the start of `s`, or 0.
std::size_t white_space_length(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0d)) return 1;
  if (b0 == 0xc2 && s.size() >= 2) {  // U+0085, U+00A0
    const auto b1 = static_cast<unsigned char>(s[1]);
    return b1 == 0x85 || b1 == 0xa0 ? 2 : 0;
  }
  // The remaining white space characters take three bytes, and this check keeps s[1] and s[2] in
  // range.
  if (s.size() < 3) return 0;
  const auto b1 = static_cast<unsigned char>(s[1]);
  const auto b2 = static_cast<unsigned char>(s[2]);
  bool space = false;
  if (b0 == 0xe1) space = b1 == 0x9a && b2 == 0x80;  // U+1680
  if (b0 == 0xe2 && b1 == 0x80) {                    // U+2000..200A, U+2028, U+2029, U+202F
    space = (b2 >= 0x80 && b2 <= 0x8a) || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf;
  }
  if (b0 == 0xe2 && b1 == 0x81) space = b2 == 0x9f;  // U+205F
  if (b0 == 0xe3) space = b1 == 0x80 && b2 == 0x80;  // U+3000
  return space ? 3 : 0;
}

std::string_view trim_start(std::string_view s) {
  while (const std::size_t n = white_space_length(s)) s.remove_prefix(n);
  return s;
}

std::string_view trim_end(std::string_view s) {
  for (;;) {
    std::size_t n = 0;
    // UTF-8 is read forwards here, so suffixes of 1, 2 and 3 bytes are tried. The length must
    // equal k, or white space at the start of the suffix would pass for its end: " x" gives 1 for
    // k = 2 and is left alone. For a final U+00A0 (C2 A0), k = 1 finds nothing and k = 2 matches.
    for (std::size_t k = 1; k <= 3 && k <= s.size() && n == 0; ++k) {
      if (white_space_length(s.substr(s.size() - k)) == k) n = k;
    }
    if (n == 0) return s;
    s.remove_suffix(n);
  }
}

bool is_line_break(char c) {
  return c == '\r' || c == '\n';
}

bool is_continuation_byte(char c) {
  // Continuation bytes have the bit form 10xxxxxx; any other byte starts a character or is
  // malformed.
  return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// Where a line of the text `rest` is cut when it may hold `limit` bytes: at the limit, moved back
// to the start of the character it would split (at most 3 bytes in UTF-8); malformed text
// without a character start there is cut at the limit. Only for rest longer than `limit`.
std::size_t cut_of(std::string_view rest, std::size_t limit) {
  std::size_t cut = limit;
  while (cut > limit - 3 && is_continuation_byte(rest[cut])) --cut;
  if (is_continuation_byte(rest[cut])) cut = limit;
  return cut;
}

// Folds the text of `out` from `start` on as one line, where it stands: the physical lines it is
// cut into are moved apart from the last one back, so that a long value (a photo is a line of
// megabytes) is neither copied nor written twice. Leaves the last physical line unended.
// `cuts` is room for the cuts, reused.
void fold_in_place(std::string& out, std::size_t start, std::vector<std::size_t>& cuts) {
  cuts.clear();
  const std::string_view line = std::string_view(out).substr(start);
  std::size_t limit = kFirstLineBytes;
  for (std::size_t at = 0; line.size() - at > limit; limit = kContinuationBytes) {
    at += cut_of(line.substr(at), limit);
    cuts.push_back(at);
  }
  if (cuts.empty()) return;
  const std::size_t size = line.size();
  out.resize(start + size + cuts.size() * 3);
  char* const text = out.data() + start;
  for (std::size_t k = cuts.size(); k-- > 0;) {
    const std::size_t end = k + 1 < cuts.size() ? cuts[k + 1] : size;
    const std::size_t to = cuts[k] + 3 * (k + 1);  // after k + 1 breaks of three bytes
    std::memmove(text + to, text + cuts[k], end - cuts[k]);
    std::memcpy(text + to - 3, "\r\n ", 3);
  }
}

// ---------------------------------------------------------------------------------------------
// The output: lines are appended piece by piece and folded as each one ends, so the text is
// built in one buffer. Folding line by line gives the same bytes as folding the whole text,
// because every line ends with CR LF.

class Writer {
 public:
  explicit Writer(std::size_t capacity) { out_.reserve(capacity); }

  // Appends without escaping. Use it for fixed text or for values whose form must not change; line
  // breaks inside are removed later by end_line.
  Writer& raw(std::string_view text) {
    out_.append(text);
    return *this;
  }
  Writer& escaped(std::string_view text) {
    append_esc(out_, text);
    return *this;
  }
  Writer& quoted(std::string_view text) {
    append_quote(out_, text);
    return *this;
  }
  // A 64-bit value needs at most 20 characters with its sign, so to_chars cannot run out of room,
  // and it does not depend on the locale.
  Writer& number(std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr);
    return *this;
  }

  void end_line() {
    const std::string_view line(out_.data() + line_start_, out_.size() - line_start_);
    const bool long_line = line.size() > kFirstLineBytes;
    const bool breaks =
        line.find('\r') != std::string_view::npos || line.find('\n') != std::string_view::npos;
    if (breaks) {
      // Values written unescaped (event dates, TYPE labels, IM service names) may hold CR or
      // LF, which would end the property early, leave bare line breaks, or let the value add
      // lines of its own; they are dropped.
      out_.erase(std::remove_if(out_.begin() + static_cast<std::ptrdiff_t>(line_start_), out_.end(),
                                is_line_break),
                 out_.end());
    }
    if (breaks || long_line) fold_in_place(out_, line_start_, cuts_);
    if (out_.size() > line_start_) out_.append(kCrLf);  // an empty line is not written
    line_start_ = out_.size();
  }

  // Bytes as Base64 (no line breaks: the line is folded when it ends).
  Writer& base64(std::span<const std::uint8_t> bytes) {
    platform::append_base64(out_, bytes);
    return *this;
  }

  // The whole line `text`, ended.
  void line(std::string_view text) {
    raw(text);
    end_line();
  }

  // Callable only on an rvalue, since it empties the writer. Text after the last end_line would
  // come out unfolded and without CR LF.
  std::string take() && { return std::move(out_); }

 private:
  std::string out_;
  std::size_t line_start_ = 0;
  std::vector<std::size_t> cuts_;  // of the line being folded
};

// ";TYPE=" + the fixed words (pre-joined with ","), "PREF" when `pref`, and the quoted label
// for the custom code 0; nothing when the list is empty.
void type_param(Writer& w, std::string_view words, bool pref, std::int32_t code,
                std::string_view label) {
  // A label stored beside any code other than 0 is ignored, and code 0 without a label adds
  // nothing.
  const bool custom = code == 0 && present(label);
  if (words.empty() && !pref && !custom) return;
  w.raw(";TYPE=").raw(words);
  // Tracks whether a comma is due. With no words, pref set and the label Car, the result is
  // ";TYPE=PREF,Car".
  bool first = words.empty();
  if (pref) {
    w.raw(first ? "PREF" : ",PREF");
    first = false;
  }
  if (custom) {
    if (!first) w.raw(",");
    w.quoted(label);
  }
}

// Small enough to move about in the sort; the row is only pointed to and belongs to the caller.
struct Entry {
  Kind kind;
  const RowView* row;
};

// Mimetype in output order, then super-primary first, primary first, id ascending; kept
// properties in the order they came, which is that of their ids.
bool entry_before(const Entry& a, const Entry& b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  if (a.kind == Kind::Kept) return a.row->id < b.row->id;
  if (a.row->is_super_primary != b.row->is_super_primary) return a.row->is_super_primary;
  if (a.row->is_primary != b.row->is_primary) return a.row->is_primary;
  return a.row->id < b.row->id;
}

std::size_t base64_length(std::size_t bytes) {
  // Each started group of three bytes gives four characters, padding included: 4 bytes give 8.
  return (bytes + 2) / 3 * 4;
}

using RevText = std::array<char, 16>;

// The REV value into a fixed buffer (a std::string of 16 bytes would not fit the small-string
// buffer and cost an allocation per contact).
void format_rev(std::int64_t updated_at_ms, RevText& text) {
  using namespace std::chrono;
  constexpr sys_days kFirst{year{0} / January / 1};
  constexpr sys_days kLast{year{9999} / December / 31};

  // Floor division, also for times before the epoch.
  std::int64_t seconds_since_epoch = updated_at_ms / 1000;
  // Integer division rounds towards zero. For -1500 ms it gives -1 with remainder -500, and the
  // decrement makes it -2, the second in which that time lies.
  if (updated_at_ms % 1000 < 0) --seconds_since_epoch;
  const sys_seconds time{seconds{seconds_since_epoch}};
  const sys_days day = floor<days>(time);
  // The year has exactly four digits in the fixed form, so other years take the fallback, which is
  // also 16 characters long.
  if (day < kFirst || day > kLast) {
    std::copy(kRevFallback.begin(), kRevFallback.end(), text.begin());
    return;
  }

  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  // Writes digits from right to left, which gives leading zeros: month 3 at offset 4 with width 2
  // becomes "03". Higher digits that do not fit would be lost, so the value must fit the width.
  const auto put = [&text](std::size_t at, unsigned value, std::size_t width) {
    for (std::size_t i = width; i-- > 0; value /= 10)
      text[at + i] = static_cast<char>('0' + value % 10);
  };
  put(0, static_cast<unsigned>(static_cast<int>(date.year())), 4);
  put(4, static_cast<unsigned>(date.month()), 2);
  put(6, static_cast<unsigned>(date.day()), 2);
  text[8] = 'T';
  put(9, static_cast<unsigned>(clock.hours().count()), 2);
  put(11, static_cast<unsigned>(clock.minutes().count()), 2);
  put(13, static_cast<unsigned>(clock.seconds().count()), 2);
  text[15] = 'Z';
}

// ---------------------------------------------------------------------------------------------
// Properties

void write_name(Writer& w, const RowView* name, const db::RawContact& raw_contact) {
  // Without a name row both FN and N are still written, since vCard 3.0 requires them; N then has
  // five empty components.
  if (name == nullptr) {
    w.raw("FN:").escaped(present(raw_contact.display_name)
                             ? std::string_view(*raw_contact.display_name)
                             : std::string_view("Unknown"));
    w.end_line();
    w.line("N:;;;;");
    return;
  }
  const RowView& row = *name;
  w.raw("FN:");
  if (present(col(row, 1))) {
    w.escaped(col(row, 1));
  } else {
    // trim(given + " " + family), without building the joined text.
    const std::string_view given = trim_start(col(row, 2));
    const std::string_view family = col(row, 3);
    if (!given.empty()) {
      // Only the outer ends are trimmed, as they would be on the joined text. Given "  Ann " and
      // family " Lee " come out as "Ann", three spaces and "Lee". A family of white space alone
      // would vanish in that trim, so the end of given is trimmed instead.
      const std::string_view family_end = trim_end(family);
      if (family_end.empty()) {
        w.escaped(trim_end(given));
      } else {
        w.escaped(given).raw(" ").escaped(family_end);
      }
    } else if (const std::string_view only_family = trim_end(trim_start(family));
               !only_family.empty()) {
      w.escaped(only_family);
    } else if (present(raw_contact.display_name)) {
      w.escaped(*raw_contact.display_name);
    } else {
      w.raw("Unknown");
    }
  }
  w.end_line();

  // N takes family, given, additional names, prefix and suffix in that order, hence columns 3, 2,
  // 5, 4, 6. The separators are raw because escaping would turn them into text.
  w.raw("N:").escaped(col(row, 3)).raw(";").escaped(col(row, 2));
  w.raw(";").escaped(col(row, 5)).raw(";").escaped(col(row, 4));
  w.raw(";").escaped(col(row, 6));
  w.end_line();

  if (present(col(row, 9))) w.raw("X-PHONETIC-LAST-NAME:").escaped(col(row, 9)).end_line();
  if (present(col(row, 7))) w.raw("X-PHONETIC-FIRST-NAME:").escaped(col(row, 7)).end_line();
  if (present(col(row, 8))) w.raw("X-PHONETIC-MIDDLE-NAME:").escaped(col(row, 8)).end_line();
}

void write_nickname(Writer& w, const RowView& row) {
  // Without a nickname the type is not written either, so a type line follows a NICKNAME line.
  if (!present(col(row, 1))) return;
  w.raw("NICKNAME:").escaped(col(row, 1)).end_line();
  if (const auto type = int_in(col(row, 2))) {
    w.raw("X-QUORVEL-NICKNAME-TYPE:").number(*type).end_line();
  }
}

void write_organization(Writer& w, const RowView& row) {
  // The semicolon is written even when one side is empty, so the second unit keeps its position: a
  // row with only column 5 set to Sales gives "ORG:;Sales".
  if (present(col(row, 1)) || present(col(row, 5))) {
    w.raw("ORG:").escaped(col(row, 1)).raw(";").escaped(col(row, 5)).end_line();
  }
  if (present(col(row, 4))) w.raw("TITLE:").escaped(col(row, 4)).end_line();
  if (present(col(row, 6))) w.raw("ROLE:").escaped(col(row, 6)).end_line();
  if (present(col(row, 9))) w.raw("X-QUORVEL-OFFICE-LOCATION:").escaped(col(row, 9)).end_line();
}

void write_email(Writer& w, const RowView& row) {
  if (!present(col(row, 1))) return;
  // A column that is empty or not a valid number falls back to the default code, and the label in
  // column 3 is then judged by that default.
  const std::int32_t code = int_in(col(row, 2)).value_or(kEmailDefaultCode);
  w.raw("EMAIL");
  // The super-primary row gets PREF; is_primary alone only affects its place in the output.
  type_param(w, email_words(code), row.is_super_primary, code, col(row, 3));
  w.raw(":").escaped(col(row, 1)).end_line();
}

void write_phone(Writer& w, const RowView& row) {
  if (!present(col(row, 1))) return;
  const std::int32_t code = int_in(col(row, 2)).value_or(kPhoneDefaultCode);
  w.raw("TEL");
  type_param(w, phone_words(code), row.is_super_primary, code, col(row, 3));
  w.raw(":").escaped(col(row, 1)).end_line();
  if (present(col(row, 4))) w.raw("X-QUORVEL-NORMALIZED-NUMBER:").escaped(col(row, 4)).end_line();
  // Writes the code that was used, so a missing or unreadable type appears here as the default
  // number.
  w.raw("X-QUORVEL-PHONE-V2-TYPE-CODE:").number(code).end_line();
}

void write_address(Writer& w, const RowView& row) {
  // The type (2) and label (3) are not in the list, so a row that holds nothing but these writes
  // no property.
  constexpr std::array<std::size_t, 7> kFilled = {1, 4, 5, 7, 8, 9, 10};
  if (std::none_of(kFilled.begin(), kFilled.end(),
                   [&](std::size_t n) { return present(col(row, n)); })) {
    return;
  }
  const std::int32_t code = int_in(col(row, 2)).value_or(kAddressDefaultCode);
  const std::string_view words = address_words(code);
  w.raw("ADR");
  type_param(w, words, false, code, col(row, 3));
  // ADR components go by position: post office box, extended address, street, locality, region,
  // postal code, country. The extended address is left empty, which gives the two semicolons in a
  // row; dropping one would shift every later component.
  w.raw(":").escaped(col(row, 5)).raw(";;").escaped(col(row, 4));
  w.raw(";").escaped(col(row, 7)).raw(";").escaped(col(row, 8));
  w.raw(";").escaped(col(row, 9)).raw(";").escaped(col(row, 10));
  w.end_line();
  // LABEL repeats the parameters of ADR so that both lines carry the same type.
  if (present(col(row, 1))) {
    w.raw("LABEL");
    type_param(w, words, false, code, col(row, 3));
    w.raw(":").escaped(col(row, 1)).end_line();
  }
}

void write_im(Writer& w, const RowView& row) {
  if (!present(col(row, 1))) return;
  const std::int32_t protocol = int_in(col(row, 5)).value_or(kImCustomProtocol);
  // The starting value serves protocols outside the table: the service name from column 6, or the
  // general one when that is empty.
  ImService im{present(col(row, 6)) ? col(row, 6) : kImOtherService, kImOtherScheme};
  // Both bounds are needed before indexing, as a negative protocol would become a huge index. A
  // protocol in the table replaces the name from column 6.
  if (protocol >= 0 && protocol < static_cast<std::int32_t>(kImServices.size())) {
    im = kImServices[protocol];
  }
  // esc(scheme + ":" + handle): the schemes hold nothing to escape.
  w.raw("IMPP;X-SERVICE-TYPE=").quoted(im.service).raw(":").raw(im.scheme).raw(":");
  w.escaped(col(row, 1)).end_line();
  w.raw("X-QUORVEL-IM-PROTOCOL:").number(protocol).end_line();
}

void write_website(Writer& w, const RowView& row) {
  if (!present(col(row, 1))) return;
  const std::int32_t code = int_in(col(row, 2)).value_or(kWebsiteDefaultCode);
  w.raw("URL");
  type_param(w, website_words(code), false, code, col(row, 3));
  w.raw(":").escaped(col(row, 1)).end_line();
}

void write_event(Writer& w, const RowView& row) {
  if (!present(col(row, 1))) return;
  const std::string_view stored = col(row, 1);
  // A leading "--" marks a date without a year, such as "--05-17".
  const bool without_year = stored.starts_with("--");
  const std::int32_t code = int_in(col(row, 2)).value_or(kEventDefaultCode);
  switch (code) {
    case 1:
      w.raw("X-ANNIVERSARY:");
      break;
    case 3:
      // The parameter tells readers that know it to ignore the year 1604 written below.
      w.raw(without_year ? "BDAY;X-APPLE-OMIT-YEAR=1604:" : "BDAY:");
      break;
    case 0:
      w.raw("X-QUORVEL-EVENT;TYPE=");
      // An empty label becomes CUSTOM, so TYPE is not left without a value.
      w.quoted(present(col(row, 3)) ? col(row, 3) : "CUSTOM").raw(":");
      break;
    default:
      w.raw("X-QUORVEL-EVENT;TYPE=OTHER:");
      break;
  }
  // "--05-17" becomes "1604-05-17". 1604 is a leap year, so 29 February remains a real date.
  if (without_year) {
    w.raw("1604-").raw(stored.substr(2));
  } else {
    w.raw(stored);
  }
  w.end_line();
}

void write_note(Writer& w, const RowView& row) {
  if (present(col(row, 1))) w.raw("NOTE:").escaped(col(row, 1)).end_line();
}

void write_photo(Writer& w, const RowView& row) {
  if (row.data15.empty()) return;
  const auto bytes = row.data15;
  const auto starts_with = [&](std::initializer_list<std::uint8_t> signature) {
    return bytes.size() >= signature.size() &&
           std::equal(signature.begin(), signature.end(), bytes.begin());
  };
  w.raw("PHOTO;ENCODING=b");
  if (starts_with({0xff, 0xd8, 0xff})) {
    w.raw(";TYPE=JPEG");
  } else if (starts_with({0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a})) {
    w.raw(";TYPE=PNG");
  }
  w.raw(":").base64(bytes).end_line();
}

// ---------------------------------------------------------------------------------------------
// Kept properties (data1 group, data2 name, data3 parameters, data4 value)

// What the writer writes itself; the UID is written in its place.
constexpr std::string_view kOwnNames[] = {"BEGIN", "END", "VERSION", "PRODID", "REV", "UID"};

bool is_name_text(std::string_view text, bool dots) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [dots](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || (dots && c == '.');
  });
}

// Whether a kept row makes one line a reader reads back as it: its name and group of the
// characters of names, its parameters after a ";". Rows a client stored otherwise could end
// the card early or read as another property, and are not written.
bool well_formed(const RowView& row) {
  const std::string_view params = col(row, 3);
  return is_name_text(col(row, 2), false) &&
         (col(row, 1).empty() || is_name_text(col(row, 1), true)) &&
         (params.empty() || params.front() == ';');
}

void write_kept_line(Writer& w, const RowView& row) {
  if (present(col(row, 1))) w.raw(col(row, 1)).raw(".");
  w.raw(col(row, 2)).raw(col(row, 3)).raw(":").raw(col(row, 4)).end_line();
}

void write_kept(Writer& w, const RowView& row) {
  if (!well_formed(row)) return;
  const std::string_view name = col(row, 2);
  for (std::string_view own : kOwnNames) {
    if (iequals(name, own)) return;
  }
  write_kept_line(w, row);
}

// The card's own UID line, kept, if there is one that can be written: the first by id. The kept
// rows are the last entries; read backwards, the last match is the first.
const RowView* kept_uid(const Entry* entries, std::size_t count) {
  const RowView* found = nullptr;
  for (std::size_t i = count; i-- > 0 && entries[i].kind == Kind::Kept;) {
    const RowView& row = *entries[i].row;
    if (is_uid_name(col(row, 2)) && present(col(row, 4)) && well_formed(row)) found = &row;
  }
  return found;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public helpers

std::string esc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_esc(out, text);
  return out;
}

std::string quote(std::string_view text) {
  std::string out;
  append_quote(out, text);
  return out;
}

std::optional<std::int32_t> int_of(const std::optional<std::string>& column) {
  // NULL is handled here; an empty string goes to parse_i32 and gives nothing like other text that
  // is not a number.
  if (!column) return std::nullopt;
  return platform::parse_i32(*column);
}

std::string fold_lines(std::string_view unfolded) {
  std::string out;
  out.reserve(unfolded.size() + unfolded.size() / 24 + 2);
  std::vector<std::size_t> cuts;
  while (!unfolded.empty()) {
    const std::size_t end = unfolded.find(kCrLf);
    const std::string_view piece = unfolded.substr(0, end);
    if (!piece.empty()) {
      const std::size_t start = out.size();
      out.append(piece);
      fold_in_place(out, start, cuts);
      out.append(kCrLf);
    }
    if (end == std::string_view::npos) break;
    unfolded.remove_prefix(end + kCrLf.size());
  }
  return out;
}

std::string rev_timestamp(std::int64_t updated_at_ms) {
  RevText text;
  format_rev(updated_at_ms, text);
  return std::string(text.data(), text.size());
}

RowView view_of(const model::DataRow& row) {
  RowView view;
  view.id = row.id;
  view.mimetype = row.mimetype;
  // Nothing is copied: the views refer to the strings and bytes of row, which must outlive the
  // result.
  for (std::size_t n = 0; n < view.data.size(); ++n) view.data[n] = text_of(row.data[n]);
  if (row.data15) view.data15 = *row.data15;
  view.is_primary = row.is_primary;
  view.is_super_primary = row.is_super_primary;
  return view;
}

std::string serialize_vcard(std::string_view uid, const db::RawContact& raw_contact,
                            std::span<const model::DataRow> rows) {
  std::vector<RowView> views;
  // The views borrow from rows, which stay alive until the call below has returned its own string.
  views.reserve(rows.size());
  for (const auto& row : rows) views.push_back(view_of(row));
  return serialize_vcard(uid, raw_contact, views);
}

std::string serialize_vcard(std::string_view uid, const db::RawContact& raw_contact,
                            std::span<const RowView> rows) {
  // The rows of known mimetypes, in output order; on the stack for all but large contacts.
  constexpr std::size_t kInlineRows = 32;
  std::array<Entry, kInlineRows> inline_entries;
  std::vector<Entry> heap_entries;
  Entry* entries = inline_entries.data();
  if (rows.size() > kInlineRows) {
    heap_entries.resize(rows.size());
    entries = heap_entries.data();
  }

  // Capacity hint: the values, a line's worth per row, and the folded photo; output only.
  std::size_t capacity = 192 + uid.size() + text_of(raw_contact.display_name).size();
  bool photo_counted = false;
  std::size_t count = 0;
  for (const RowView& row : rows) {
    const auto kind = kind_of(row.mimetype);
    if (!kind) continue;
    entries[count++] = Entry{*kind, &row};
    capacity += 48;
    for (std::size_t n = 1; n <= 10; ++n) capacity += col(row, n).size();
    if (*kind == Kind::Photo && !photo_counted && !row.data15.empty()) {
      const std::size_t encoded = base64_length(row.data15.size());
      capacity += encoded + (encoded / kContinuationBytes + 1) * 3;
      photo_counted = true;
    }
  }
  capacity += capacity / 70;
  std::sort(entries, entries + count, entry_before);

  Writer w(capacity);
  w.line("BEGIN:VCARD");
  w.line("VERSION:3.0");
  w.line("PRODID:-//Quorvel//kinroll 0.1//EN");
  if (const RowView* own = kept_uid(entries, count)) {
    write_kept_line(w, *own);
  } else {
    w.raw("UID:urn:uuid:").raw(uid).end_line();
  }

  std::size_t i = 0;
  const bool has_name = count > 0 && entries[0].kind == Kind::Name;
  write_name(w, has_name ? entries[0].row : nullptr, raw_contact);
  while (i < count && entries[i].kind == Kind::Name) ++i;

  bool photo_done = false;
  for (; i < count; ++i) {
    const RowView& row = *entries[i].row;
    switch (entries[i].kind) {
      case Kind::Name:
        break;  // consumed above
      case Kind::Nickname:
        write_nickname(w, row);
        break;
      case Kind::Organization:
        write_organization(w, row);
        break;
      case Kind::Email:
        write_email(w, row);
        break;
      case Kind::Phone:
        write_phone(w, row);
        break;
      case Kind::Address:
        write_address(w, row);
        break;
      case Kind::Im:
        write_im(w, row);
        break;
      case Kind::Website:
        write_website(w, row);
        break;
      case Kind::Event:
        write_event(w, row);
        break;
      case Kind::Note:
        write_note(w, row);
        break;
      case Kind::Photo:
        if (!photo_done) write_photo(w, row);  // the first photo row only
        photo_done = true;
        break;
      case Kind::Kept:
        write_kept(w, row);
        break;
    }
  }

  RevText rev;
  format_rev(raw_contact.updated_at, rev);
  w.raw("REV:").raw(std::string_view(rev.data(), rev.size())).end_line();
  w.line("END:VCARD");
  return std::move(w).take();
}

}  // namespace kinroll::vcard
