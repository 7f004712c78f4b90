/*
 * Answers a shell that asks what may stand at the cursor. The words typed so far are replayed
 * against the CLI11 definition, the last of them being the unfinished one; this settles whether a
 * command, an option name, an option's value or a positional is due. Candidates then come from the
 * definition itself or, for contact ids and names, from the database. The result goes to standard
 * output as a line for the kind of answer, then one candidate per line.
 */
#include "ctl/completion.hpp"

#include <algorithm>
#include <iostream>
#include <set>

#include "ctl/book_view.hpp"
#include "ctl/command_names.hpp"

namespace kinroll::ctl {
namespace {

// More than a shell would show; a book of 100,000 contacts still answers at once.
constexpr std::size_t kMostCandidates = 5000;

struct Candidate {
  std::string value;
  std::string description;
};

// What may come where the cursor is.
struct Completion {
  bool files = false;
  std::vector<Candidate> candidates;
};

// One line per candidate: tabs and line breaks from a card would split it.
std::string one_line(std::string text) {
  for (auto& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return text;
}

bool begins_ignoring_case(const std::string& text, const std::string& prefix) {
  // The size test must come first: std::equal reads as many bytes from `text` as `prefix` has. An
  // empty prefix matches every text.
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

std::vector<StoredContact> book_contacts() {
  try {
    auto book = BookView::open();
    // No mimetypes are asked for: the id and the display name are in the raw contact itself.
    return book.live_contacts({});
  } catch (const std::exception&) {
    return {};  // no book yet, or none readable: nothing to offer
  }
}

void add_contacts(Completion& out, const std::string& current, bool by_name,
                  const std::vector<std::string>& given) {
  // Ids already on the line are not offered again; they are compared as text.
  const std::set<std::string> taken(given.begin(), given.end());
  for (const auto& contact : book_contacts()) {
    const auto name = contact.raw.display_name.value_or("");
    if (by_name) {
      if (!name.empty() && begins_ignoring_case(name, current)) {
        out.candidates.push_back({one_line(name), {}});
      }
      continue;
    }
    auto text = std::to_string(contact.raw.id);
    if (text.starts_with(current) && !taken.contains(text)) {
      out.candidates.push_back({std::move(text), one_line(name)});
    }
  }
}

// The choices of an option checked against a set ("TEXT:{on,off}" from CLI11's IsMember).
std::vector<std::string> choices(const CLI::Option& option) {
  const auto type = option.get_type_name();
  const auto open = type.find('{');
  const auto close = type.find('}', open);
  if (open == std::string::npos || close == std::string::npos) return {};
  std::vector<std::string> out;
  // For "TEXT:{on,off}" the braces are at 5 and 12, so the view starts at 6 and is 6 long:
  // "on,off". It points into `type`, which must outlive the loop.
  std::string_view list(type.data() + open + 1, close - open - 1);
  while (!list.empty()) {
    const auto comma = list.find(',');
    out.emplace_back(list.substr(0, comma));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

// The commands whose names begin with `current`, each with what it does.
void add_commands(Completion& out, CLI::App& app, const std::string& current) {
  for (const auto* command : commands(app)) {
    if (command->get_name().starts_with(current)) {
      out.candidates.push_back({command->get_name(), command->get_description()});
    }
  }
}

// What the value of `option` (an option's argument or a positional) may be.
void add_values(Completion& out, CLI::App& app, const CLI::Option& option,
                const std::string& current, const std::vector<std::string>& given) {
  const auto name = option.get_name(true, false);
  const auto type = option.get_type_name();
  if (type == "FILE" || type == "DIR" || name == "FILE" || name == "DIR") {
    // No candidates are made for paths: the flag alone tells the caller to complete file names.
    out.files = true;
  } else if (name == "ID") {
    add_contacts(out, current, false, given);
  } else if (name == "TEXT") {
    add_contacts(out, current, true, given);
  } else if (name == "COMMAND") {
    add_commands(out, app, current);
  } else {
    for (auto& choice : choices(option)) {
      if (choice.starts_with(current)) out.candidates.push_back({std::move(choice), {}});
    }
  }
}

void add_option_names(Completion& out, const CLI::App& command, const std::string& current) {
  for (const auto* option : command.get_options()) {
    for (const auto& name : option->get_lnames()) {
      if (("--" + name).starts_with(current)) {
        out.candidates.push_back({"--" + name, option->get_description()});
      }
    }
  }
}

Completion completion_at(CLI::App& app, const std::vector<std::string>& words) {
  Completion out;
  const std::string current = words.empty() ? std::string() : words.back();
  CLI::App* command = nullptr;
  const CLI::Option* awaiting = nullptr;  // an option whose value comes next
  bool options_ended = false;
  std::vector<std::string> positionals;
  // Stops before the last word, the one being completed. Writing i + 1 keeps the test right for an
  // empty list, where size() - 1 would wrap round.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    const auto& word = words[i];
    // The word after such an option is its value whatever it looks like, so this test precedes the
    // ones for dashes.
    if (awaiting) {
      awaiting = nullptr;
      continue;
    }
    if (!options_ended && word == "--") {
      options_ended = true;
    } else if (!options_ended && word.size() > 1 && word[0] == '-') {
      // A lone "-" does not get here and is treated like a plain word. An unknown option gives
      // nullptr and is taken to need no value.
      const auto* option = (command ? *command : app).get_option_no_throw(word);
      // A type size of 0 marks a flag, which takes no following word.
      if (option && option->get_type_size() != 0) awaiting = option;
    } else if (!command) {
      command = find_command(app, word);
      if (!command) return out;  // an unknown command takes nothing
    } else {
      positionals.push_back(word);
    }
  }
  if (awaiting) {
    add_values(out, app, *awaiting, current, positionals);
  } else if (!options_ended && current.starts_with("-")) {
    add_option_names(out, command ? *command : app, current);
  } else if (!command) {
    add_commands(out, app, current);
  } else {
    // The positional the current word fills: the one after those given, or a repeated last.
    std::size_t before = positionals.size();
    // Each positional uses up the words it can take. With two that take one each and one word
    // given, the first leaves `before` at 0 and the second is completed.
    for (const auto* option : command->get_options()) {
      if (option->nonpositional()) continue;
      const auto takes = static_cast<std::size_t>(std::max(option->get_items_expected_max(), 1));
      if (before < takes) {
        add_values(out, app, *option, current, positionals);
        break;
      }
      before -= takes;
    }
  }
  return out;
}

}  // namespace

int run_complete(CLI::App& app, const std::vector<std::string>& words) {
  const auto completion = completion_at(app, words);
  std::cout << (completion.files ? ":files\n" : ":words\n");
  std::size_t written = 0;
  for (const auto& candidate : completion.candidates) {
    // Counting before the test lets exactly 5000 candidates through.
    if (++written > kMostCandidates) break;
    std::cout << candidate.value;
    if (!candidate.description.empty()) std::cout << '\t' << candidate.description;
    std::cout << '\n';
  }
  return 0;
}

}  // namespace kinroll::ctl
