#pragma once
// One unfolded content line, "group.NAME;PARAM=value;BARE:value", split into its parts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kinroll::vcard {

struct Param {
  std::string name;   // upper case; a bare 2.1 parameter gets the name it stands for
  std::string value;  // as written: double quotes and list commas kept
};

struct ContentLine {
  std::size_t line = 0;  // 1-based line number where it starts
  std::string group;     // as written, empty when there is none
  std::string name;      // upper case
  std::vector<Param> params;
  std::string value;  // raw: not unescaped, not decoded

  // The raw value of the first parameter of this name (upper case), if any.
  std::optional<std::string_view> param(std::string_view param_name) const;
  bool has_param(std::string_view param_name) const { return param(param_name).has_value(); }
};

// The parts of a line; nothing when it has no property name or no ":".
std::optional<ContentLine> parse_content_line(std::string_view text, std::size_t line);

// The items of a parameter value: split at commas outside double quotes, each item unquoted.
// `split_quoted` also splits inside quotes (the quoted lists of vCard 4.0: TYPE="work,voice").
struct ParamItem {
  std::string text;
  bool quoted = false;
};
std::vector<ParamItem> param_items(std::string_view value, bool split_quoted);

// ASCII upper case.
std::string upper(std::string_view text);
bool iequals(std::string_view a, std::string_view b);

}  // namespace kinroll::vcard
