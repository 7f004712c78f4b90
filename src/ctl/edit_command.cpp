// edit: the contact as a vCard in the user's editor; what is saved replaces its rows in one
// batch. A card that cannot be read is reported and the editor offered again.

#include <iostream>
#include <optional>
#include <sstream>
#include <string_view>
#include <variant>
#include <vector>

#include "ctl/book_view.hpp"
#include "ctl/card_changes.hpp"
#include "ctl/card_export.hpp"
#include "ctl/commands.hpp"
#include "ctl/contacts_client.hpp"
#include "ctl/ctl_error.hpp"
#include "ctl/editor.hpp"
#include "ctl/temp_card.hpp"
#include "vcard/card_reader.hpp"

namespace kinroll::ctl {
namespace {

// The card of the edited text, with what of its text was replaced on the way to the daemon.
struct EditedCard {
  vcard::ReadCard card;
  std::vector<std::string> replaced;
};

// The one card of the edited text, or the reason it cannot be used.
std::variant<EditedCard, std::string> edited_card(const std::string& text) {
  auto cards = vcard::read_cards(text);
  if (cards.size() != 1) {
    return std::string(cards.empty() ? "no card in the file" : "more than one card in the file");
  }
  if (auto* unreadable = std::get_if<vcard::UnreadableCard>(&cards.front())) {
    return "line " + std::to_string(unreadable->line) + ": " + unreadable->reason;
  }
  auto card = std::get<vcard::ReadCard>(std::move(cards.front()));
  auto replaced = replace_what_the_bus_cannot_carry(card);
  return EditedCard{std::move(card), std::move(replaced)};
}

// The answer to a yes-or-no question whose default is yes; nothing when there is no answer
// (standard input at its end).
std::optional<bool> answer_yes() {
  std::string answer;
  if (!std::getline(std::cin, answer)) return std::nullopt;
  return answer.empty() || answer == "y" || answer == "Y" || answer == "yes";
}

bool ask_again() {
  std::cerr << "Edit again? [Y/n] " << std::flush;
  return answer_yes().value_or(false);
}

// The card as the editor shows it: without the normalised numbers the writer adds for other
// programs, which are computed again from each number when the card is stored.
std::string without_normalized_numbers(const std::string& card) {
  constexpr std::string_view kHidden = "X-QUORVEL-NORMALIZED-NUMBER:";
  std::string out;
  out.reserve(card.size());
  bool hiding = false;
  std::size_t at = 0;
  while (at < card.size()) {
    const auto end = card.find('\n', at);
    const auto next = end == std::string::npos ? card.size() : end + 1;
    const std::string_view line(card.data() + at, next - at);
    const bool continuation = line.starts_with(' ') || line.starts_with('\t');
    if (!continuation) hiding = line.starts_with(kHidden);
    if (!hiding) out.append(line);
    at = next;
  }
  return out;
}

// The physical line `number` (1-based) of `text`, shortened for a message.
std::string line_text(const std::string& text, std::size_t number) {
  std::size_t at = 0;
  for (std::size_t n = 1; n < number && at != std::string::npos; ++n) {
    at = text.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos || at >= text.size()) return {};
  auto line = text.substr(at, text.find('\n', at) - at);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  constexpr std::size_t kShown = 60;
  if (line.size() > kShown) line = line.substr(0, kShown) + "...";
  return line;
}

// What of the edited card would not be stored as written, one entry a line; empty when all of
// it would.
std::vector<std::string> lines_not_kept(const EditedCard& edited, const std::string& text) {
  const vcard::ReadCard& card = edited.card;
  std::vector<std::string> out = edited.replaced;
  for (const auto& skipped : card.skipped) {
    out.push_back("line " + std::to_string(skipped.line) + " \"" + line_text(text, skipped.line) +
                  "\": " + skipped.reason);
  }
  for (const auto& [name, count] : card.not_imported) {
    out.push_back(name + (count > 1 ? " (" + std::to_string(count) + " lines)" : ""));
  }
  return out;
}

}  // namespace

int run_edit(std::uint32_t id) {
  auto client = ContactsClient::connect();
  client.get_existing(id);
  auto book = BookView::open();
  std::ostringstream original;
  write_cards(book, {id}, original);
  std::optional<StoredContact> stored;
  {
    BookView::ReadScope scope(book);
    stored = book.load(id);
  }
  if (!stored) throw no_such_contact(id);

  const auto shown = without_normalized_numbers(original.str());
  TempCard file;
  file.write(shown);
  const auto editor = editor_command();
  for (;;) {
    run_editor(editor, file.path());
    const auto text = file.read();
    if (text == shown) {
      std::cerr << "Contact " << id << " not changed.\n";
      return 0;
    }
    auto card = edited_card(text);
    if (auto* reason = std::get_if<std::string>(&card)) {
      std::cerr << file.path().string() << ": " << *reason << '\n';
      if (ask_again()) continue;
      std::cerr << "Contact " << id << " not changed.\n";
      return 1;
    }
    const auto& edited = std::get<EditedCard>(card);
    const auto& read = edited.card;
    if (const auto dropped = lines_not_kept(edited, text); !dropped.empty()) {
      std::cerr << "These lines cannot be kept:\n";
      for (const auto& line : dropped) std::cerr << "  " << line << '\n';
      std::cerr << "Edit again? [Y/n] " << std::flush;
      const auto again = answer_yes();
      if (!again) {
        std::cerr << "Contact " << id << " not changed.\n";
        return 1;
      }
      if (*again) continue;
    }
    if (same_content(read, *stored)) {
      std::cerr << "Contact " << id << " not changed.\n";
      return 0;
    }
    std::vector<BatchOp> ops;
    append_replacement(ops, *stored, read);
    client.apply_batch(ops);
    std::cerr << "Contact " << id << " updated.\n";
    return 0;
  }
}

}  // namespace kinroll::ctl
