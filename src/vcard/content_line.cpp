/*
 * Splits an unfolded line into group, name, parameters and value, and a parameter's value into its
 * comma-separated items. parse_content_line puts property and parameter names in upper case, which
 * is what lets ContentLine::param compare them exactly. Values are stored as written: quotes stay
 * in a parameter until param_items removes them, and the property value is not decoded here.
 */
#include "vcard/content_line.hpp"

#include <algorithm>
#include <array>

namespace kinroll::vcard {

namespace {

// ASCII letters only, independent of the locale, so the bytes of UTF-8 sequences pass unchanged.
char to_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

// vCard 2.1 lets a parameter stand alone ("TEL;HOME;QUOTED-PRINTABLE:"): its name follows
// from the value.
std::string bare_param_name(std::string_view value) {
  static constexpr std::array<std::string_view, 5> kEncodings = {"QUOTED-PRINTABLE", "BASE64", "B",
                                                                 "8BIT", "7BIT"};
  // The comparison ignores case, and a word in neither list, such as "HOME", is taken as a TYPE.
  const std::string word = upper(value);
  if (std::find(kEncodings.begin(), kEncodings.end(), word) != kEncodings.end()) return "ENCODING";
  if (word == "INLINE" || word == "URL" || word == "CONTENT-ID" || word == "CID") return "VALUE";
  return "TYPE";
}

}  // namespace

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), to_upper);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return to_upper(x) == to_upper(y);
         });
}

// The first match wins. param_name must be in upper case, and the view returned points into this
// line's own parameter.
std::optional<std::string_view> ContentLine::param(std::string_view param_name) const {
  for (const Param& p : params) {
    if (p.name == param_name) return std::string_view(p.value);
  }
  return std::nullopt;
}

std::optional<ContentLine> parse_content_line(std::string_view text, std::size_t line) {
  ContentLine out;
  out.line = line;
  std::size_t i = 0;
  while (i < text.size() && is_name_char(text[i])) ++i;
  std::string_view name = text.substr(0, i);
  // Rejects a line whose name is not followed directly by ";" or ":", such as "MY NAME:x".
  if (name.empty() || i == text.size() || (text[i] != ';' && text[i] != ':')) return std::nullopt;
  // The last dot separates the group: "a.b.TEL" gives group "a.b" and name "TEL".
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) {
    out.group = std::string(name.substr(0, dot));
    name.remove_prefix(dot + 1);
  }
  if (name.empty()) return std::nullopt;
  out.name = upper(name);

  // text[i] is in range here: the checks above and the one after the inner loop return when the
  // text runs out.
  while (text[i] == ';') {
    ++i;
    const std::size_t start = i;
    bool quoted = false;
    // Within quotes ";" and ":" are plain text, so TYPE="a:b" is one parameter.
    while (i < text.size() && (quoted || (text[i] != ';' && text[i] != ':'))) {
      if (text[i] == '"') quoted = !quoted;
      ++i;
    }
    if (i == text.size()) return std::nullopt;  // no ":" outside quotes
    const std::string_view param = text.substr(start, i - start);
    if (param.empty()) continue;
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) {
      out.params.push_back({bare_param_name(param), std::string(param)});
    } else {
      // Cut at the first "=", so further ones stay in the value.
      out.params.push_back({upper(param.substr(0, eq)), std::string(param.substr(eq + 1))});
    }
  }
  out.value = std::string(text.substr(i + 1));
  return out;
}

// With split_quoted, "home,work" in quotes gives two items, both marked quoted; without it, one
// item containing the comma.
std::vector<ParamItem> param_items(std::string_view value, bool split_quoted) {
  std::vector<ParamItem> items;
  ParamItem item;
  bool in_quotes = false;
  const auto flush = [&] {
    // Empty items are dropped: a,,b gives two.
    if (!item.text.empty()) items.push_back(std::move(item));
    item = ParamItem{};
  };
  for (char c : value) {
    if (c == '"') {
      in_quotes = !in_quotes;
      item.quoted = true;
    } else if (c == ',' && (!in_quotes || split_quoted)) {
      // The next item starts inside the same quotes and will not meet the opening one, so the mark
      // is carried over the flush, which resets it.
      const bool was_quoted = in_quotes;
      flush();
      item.quoted = was_quoted;
    } else {
      item.text.push_back(c);
    }
  }
  flush();
  return items;
}

}  // namespace kinroll::vcard
