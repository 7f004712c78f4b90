// email and phone: the addresses and numbers of the people a query finds, for people and for
// the query commands of mail clients (mutt's and neomutt's query_command, aerc's
// address-book-cmd) and scripts.

#include <algorithm>
#include <exception>
#include <iostream>
#include <string_view>

#include "ctl/commands.hpp"
#include "ctl/output.hpp"
#include "ctl/people_search.hpp"
#include "model/data_fields.hpp"

namespace kinroll::ctl {
namespace {

// A field of a tab-separated line: a tab or a line break inside one would end it early.
std::string tab_field(std::string_view text) {
  std::string out(text);
  std::replace_if(
      out.begin(), out.end(),
      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; }, ' ');
  return out;
}

// address<TAB>name<TAB>type, the empty fields at the end left out: mutt splits the line at runs
// of tabs, so an empty name would make the type the name.
std::string tab_separated_line(std::string_view value, std::string_view name,
                               std::string_view type) {
  std::string line = tab_field(value);
  if (!name.empty()) {
    line += '\t' + tab_field(name);
    if (!type.empty()) line += '\t' + tab_field(type);
  }
  return line + '\n';
}

// A display name as an address header may carry it: quoted when it holds a special character.
std::string header_display_name(std::string_view name) {
  if (name.find_first_of("()<>[]:;@\\,.\"") == std::string_view::npos) return std::string(name);
  std::string quoted = "\"";
  for (const char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

struct PersonEntry {
  std::string value;
  std::string name;
  std::string type;
};

// The e-mail addresses or phone numbers of the people, each person's primary one first.
std::vector<PersonEntry> person_entries(std::vector<PersonRecord> people,
                                        std::string_view mimetype) {
  const bool emails = mimetype == model::kMimeEmail;
  std::vector<PersonEntry> out;
  for (auto& person : people) {
    auto& values = emails ? person.emails : person.phones;
    std::stable_sort(values.begin(), values.end(), [](const TypedValue& a, const TypedValue& b) {
      return primacy(a) > primacy(b);
    });
    for (const auto& value : values) {
      if (value.value.empty()) continue;
      out.push_back({value.value, person.display_name, type_name(mimetype, value)});
    }
  }
  return out;
}

// The query as the first line quotes it: a line break in it would make its rest an entry.
std::string query_text_quoted(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
  return "\"" + tab_field(text) + "\"";
}

}  // namespace

int run_email(const PeopleQueryOptions& options) {
  // mutt and neomutt show the first line, and take it for an error message when the status is
  // not 0; what goes to standard error would land on their screen.
  const bool first_line = options.parsable && !options.remove_first_line;
  std::vector<PersonEntry> found;
  try {
    found = person_entries(people_matching(options.words), model::kMimeEmail);
  } catch (const std::exception& error) {
    if (!first_line) throw;
    std::cout << "kinrollctl: " << tab_field(error.what()) << '\n';
    return 1;
  }
  if (options.parsable) {
    if (first_line) {
      if (found.empty()) {
        std::cout << "no e-mail address matches " << query_text_quoted(options.words) << '\n';
      } else {
        std::cout << found.size() << (found.size() == 1 ? " address" : " addresses")
                  << " found for " << query_text_quoted(options.words) << '\n';
      }
    }
    for (const auto& entry : found)
      std::cout << tab_separated_line(entry.value, entry.name, entry.type);
    return found.empty() ? 1 : 0;
  }
  if (found.empty()) {
    std::cerr << "kinrollctl: no e-mail address matches " << query_text_quoted(options.words)
              << '\n';
    return 1;
  }
  for (const auto& entry : found) {
    if (!entry.name.empty()) std::cout << header_display_name(entry.name) << " <";
    std::cout << entry.value << (entry.name.empty() ? "" : ">");
    if (!entry.type.empty()) std::cout << " (" << entry.type << ')';
    std::cout << '\n';
  }
  return 0;
}

int run_phone(const PeopleQueryOptions& options) {
  const auto found = person_entries(people_matching(options.words), model::kMimePhone);
  if (options.parsable) {
    for (const auto& entry : found)
      std::cout << tab_separated_line(entry.value, entry.name, entry.type);
    return found.empty() ? 1 : 0;
  }
  if (found.empty()) {
    std::cerr << "kinrollctl: no phone number matches " << query_text_quoted(options.words) << '\n';
    return 1;
  }
  for (const auto& entry : found) {
    if (!entry.name.empty()) std::cout << entry.name << ": ";
    std::cout << entry.value;
    if (!entry.type.empty()) std::cout << " (" << entry.type << ')';
    std::cout << '\n';
  }
  return 0;
}

}  // namespace kinroll::ctl
