// duplicates: the contacts that look like one person, group by group, with the reasons.

#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "ctl/book_view.hpp"
#include "ctl/contacts_client.hpp"
#include "ctl/duplicate_commands.hpp"
#include "ctl/duplicate_index.hpp"
#include "ctl/terminal_text.hpp"

namespace kinroll::ctl {
namespace {

// Prints one block a group: its reasons, its contacts, then a merge command naming all its ids.
// `raw_of` must hold each id of the groups, since `at()` throws std::out_of_range for one it
// lacks.
void print_duplicate_groups(std::ostream& out, const std::vector<DuplicateGroup>& groups,
                            const std::unordered_map<std::int64_t, const db::RawContact*>& raw_of) {
  const auto ids_text = [](const std::vector<std::int64_t>& ids, const char* separator) {
    std::string text;
    // The text is empty only before the first id, so the separator falls between ids: 3 and 7 with
    // ", " give "3, 7".
    for (const auto id : ids) text += (text.empty() ? "" : separator) + std::to_string(id);
    return text;
  };
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto& group = groups[g];
    if (g > 0) out << '\n';
    for (const auto& reason : group.reasons) {
      out << for_stdout(reason.text);
      // A reason of some of the group only names them.
      if (reason.ids != group.ids) out << " (" << ids_text(reason.ids, ", ") << ')';
      out << '\n';
    }
    for (const auto id : group.ids) {
      const auto& raw = *raw_of.at(id);
      const auto name = raw.display_name.value_or("");
      // The width applies to the id alone; one longer than six digits is printed whole and shifts
      // its line.
      out << std::setw(6) << id << "  " << (name.empty() ? "(no name)" : for_stdout(name));
      if (raw.account_name && !raw.account_name->empty())
        out << "  (" << for_stdout(*raw.account_name) << ')';
      out << '\n';
    }
    out << "  kinrollctl merge " << ids_text(group.ids, " ") << '\n';
  }
}

void print_duplicate_json(std::ostream& out, const std::vector<DuplicateGroup>& groups,
                          const std::unordered_map<std::int64_t, const db::RawContact*>& raw_of) {
  // Made an array explicitly: a default json value would print as null when there are no groups,
  // where this prints [].
  auto list = nlohmann::json::array();
  for (const auto& group : groups) {
    auto contacts = nlohmann::json::array();
    for (const auto id : group.ids) {
      const auto& raw = *raw_of.at(id);
      // A missing name or account becomes an empty string, so each contact has the same four keys.
      contacts.push_back({{"id", id},
                          {"display_name", raw.display_name.value_or("")},
                          {"account_type", raw.account_type.value_or("")},
                          {"account_name", raw.account_name.value_or("")}});
    }
    auto reasons = nlohmann::json::array();
    for (const auto& reason : group.reasons) {
      reasons.push_back({{"reason", reason.text}, {"ids", reason.ids}});
    }
    list.push_back({{"contacts", contacts}, {"reasons", reasons}});
  }
  out << list.dump(2) << '\n';
}

}  // namespace

int run_duplicates(bool json) {
  auto client = ContactsClient::connect();
  client.start_daemon();
  auto book = BookView::open();
  std::vector<StoredContact> contacts;
  {
    // The scope covers only the loading; grouping and printing work on `contacts` after it has
    // ended.
    BookView::ReadScope scope(book);
    const auto mimetypes = duplicate_key_mimetypes();
    contacts = book.live_contacts(mimetypes);
  }
  const auto groups = DuplicateIndex(contacts).groups();
  std::unordered_map<std::int64_t, const db::RawContact*> raw_of;
  // The map points into `contacts`, which must neither be resized nor go away while the map is in
  // use.
  for (const auto& contact : contacts) raw_of.emplace(contact.raw.id, &contact.raw);
  // Asked before the empty case, so that a program reading JSON gets an empty array and not the
  // sentence.
  if (json) {
    print_duplicate_json(std::cout, groups, raw_of);
  } else if (groups.empty()) {
    std::cout << "No contacts look like one person.\n";
  } else {
    print_duplicate_groups(std::cout, groups, raw_of);
  }
  return 0;
}

}  // namespace kinroll::ctl
