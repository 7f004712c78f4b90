// edit: the contact as a vCard in the user's editor; what is saved replaces its rows in one
// batch. A card that cannot be read is reported and the editor offered again.

#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "ctl/book_view.hpp"
#include "ctl/card_changes.hpp"
#include "ctl/card_export.hpp"
#include "ctl/commands.hpp"
#include "ctl/contacts_client.hpp"
#include "ctl/ctl_error.hpp"
#include "ctl/editor.hpp"
#include "vcard/card_reader.hpp"

namespace kinroll::ctl {
namespace {

// A private temporary file, removed when it goes.
class TempCard {
 public:
  TempCard() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/kinrollctl-XXXXXX.vcf";
    // mkstemps fills in the X's in place, so afterwards the pattern is the name of the file it
    // created. The 4 is the length of ".vcf", the part after the X's that must stay. The
    // descriptor is not needed, as the file is later opened by its path.
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0) throw CtlError("cannot create a temporary file in " + pattern);
    ::close(fd);
    path_ = pattern;
  }
  // The overload with an error code does not throw when the file is already gone or cannot be
  // removed, which matters in a destructor.
  ~TempCard() { std::filesystem::remove(path_, ignored_); }
  TempCard(const TempCard&) = delete;
  TempCard& operator=(const TempCard&) = delete;

  const std::filesystem::path& path() const { return path_; }

  void write(const std::string& text) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing here brings out a write error, such as a full disk, before the editor is started on
    // a truncated card.
    if (!out.flush()) throw CtlError("cannot write " + path_.string());
  }
  std::string read() const {
    std::ifstream in(path_, std::ios::binary);
    if (!in) throw CtlError("cannot read " + path_.string() + " back");
    // One contact's card; the reader bounds what it takes from it.
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    // Checked from the file's size, before any of it is loaded into memory.
    if (size > static_cast<std::streamoff>(vcard::kMaxCardBytes)) {
      throw CtlError("the edited card is larger than the 16 MiB a card may have");
    }
    in.seekg(0);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path path_;
  std::error_code ignored_;
};

// The one card of the edited text, or the reason it cannot be used.
std::variant<vcard::ReadCard, std::string> edited_card(const std::string& text) {
  auto cards = vcard::read_cards(text);
  if (cards.size() != 1) {
    return std::string(cards.empty() ? "no card in the file" : "more than one card in the file");
  }
  if (auto* unreadable = std::get_if<vcard::UnreadableCard>(&cards.front())) {
    return "line " + std::to_string(unreadable->line) + ": " + unreadable->reason;
  }
  auto card = std::get<vcard::ReadCard>(std::move(cards.front()));
  // Done before the card is compared or stored, because same_content compares rows.
  add_normalized_numbers(card);
  return card;
}

bool ask_again() {
  std::cerr << "Edit again? [Y/n] " << std::flush;
  std::string answer;
  // End of input counts as no; otherwise a closed standard input would start the editor again and
  // again. A plain Enter counts as yes.
  if (!std::getline(std::cin, answer)) return false;
  return answer.empty() || answer == "y" || answer == "Y" || answer == "yes";
}

}  // namespace

int run_edit(std::uint32_t id) {
  auto client = ContactsClient::connect();
  // Called for its check alone: an unknown id ends the command here, before a file is made or an
  // editor started.
  client.get_existing(id);
  auto book = BookView::open();
  std::ostringstream original;
  // Comes before the load below because it may have the daemon assign the contact's CardDAV id,
  // which the stored copy should already include.
  write_cards(book, {id}, original);
  std::optional<StoredContact> stored;
  {
    BookView::ReadScope scope(book);
    stored = book.load(id);
  }
  if (!stored) throw no_such_contact(id);

  TempCard file;
  file.write(original.str());
  const auto editor = editor_command();
  // Goes round again only after an unusable card and a yes. The file is not rewritten in between,
  // so the editor opens with the user's own text.
  for (;;) {
    run_editor(editor, file.path());
    const auto text = file.read();
    if (text == original.str()) {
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
    const auto& read = std::get<vcard::ReadCard>(card);
    // Catches edits that alter the text but not the content. The comparison is with the contact as
    // loaded before the editor started.
    if (same_content(read, *stored)) {
      std::cerr << "Contact " << id << " not changed.\n";
      return 0;
    }
    std::vector<BatchOp> ops;
    // Removal of the old rows and the new rows go into the same batch, so the contact is not left
    // without rows between two calls.
    append_replacement(ops, *stored, read);
    client.apply_batch(ops);
    std::cerr << "Contact " << id << " updated.\n";
    return 0;
  }
}

}  // namespace kinroll::ctl
