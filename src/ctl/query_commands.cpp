// list, search and show: reads through the D-Bus API; the read-only database maps aggregated
// contacts to the raw contact ids kinrollctl shows, and holds what a search looks at.

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "ctl/book_view.hpp"
#include "ctl/commands.hpp"
#include "ctl/contacts_client.hpp"
#include "ctl/ctl_error.hpp"
#include "ctl/list_table.hpp"
#include "ctl/output.hpp"
#include "ctl/people_search.hpp"
#include "ctl/terminal.hpp"
#include "ctl/terminal_text.hpp"

namespace kinroll::ctl {
namespace {

// The contacts of a QueryContactsFull reply under their raw contact ids, with their e-mail
// addresses when `with_emails` (the plain lines show none).
std::vector<ListedContact> listed(const std::vector<ContactEntry>& entries, BookView& book,
                                  bool with_emails) {
  BookView::ReadScope scope(book);
  const auto raw_of = book.live_raw_by_contact();
  auto emails = with_emails ? book.live_emails()
                            : std::unordered_map<std::int64_t, std::vector<TypedValue>>();
  std::vector<ListedContact> contacts;
  for (const auto& entry : entries) {
    const auto raw = raw_of.find(entry.contact_id);
    if (raw == raw_of.end()) continue;  // deleted since the query
    const auto own = emails.find(raw->second);
    contacts.push_back(ListedContact{
        raw->second, entry.display_name, entry.phone_number,
        entry.phone_type >= 0 ? std::optional<std::int32_t>(entry.phone_type) : std::nullopt,
        entry.phone_label,
        own == emails.end() ? std::vector<TypedValue>() : std::move(own->second)});
  }
  return contacts;
}

// Card text for standard output: on a terminal control characters as escapes, the line breaks
// of a note or an address kept.
std::string stdout_lines(std::string_view text) {
  std::string shown;
  for (std::size_t start = 0;;) {
    const auto end = text.find('\n', start);
    shown += for_stdout(text.substr(start, end - start));
    if (end == std::string_view::npos) return shown;
    shown += '\n';
    start = end + 1;
  }
}

}  // namespace

int run_list(bool json) {
  auto client = ContactsClient::connect();
  const auto entries = client.query_contacts_full("");
  auto book = BookView::open();
  if (!json && is_terminal(STDOUT_FILENO)) {
    print_table(std::cout, listed(entries, book, true));
    return 0;
  }
  print_list(std::cout, listed(entries, book, json), json);
  return 0;
}

int run_search(const std::vector<std::string>& words, bool json) {
  std::vector<ListedContact> found;
  for (auto& person : people_matching(words)) {
    ListedContact contact;
    contact.id = person.raw_id;
    contact.display_name = std::move(person.display_name);
    if (const auto* phone = main_value(person.phones)) {
      contact.phone_number = phone->value;
      contact.phone_type = phone->type;
      contact.phone_label = phone->label;
    }
    contact.emails = std::move(person.emails);
    found.push_back(std::move(contact));
  }
  if (!json) {
    for (auto& contact : found) {
      contact.display_name = for_stdout(contact.display_name);
      contact.phone_number = for_stdout(contact.phone_number);
    }
  }
  print_list(std::cout, found, json);
  return 0;
}

int run_show(std::uint32_t id, bool json) {
  auto client = ContactsClient::connect();
  auto raw = client.get_existing(id);
  auto rows = client.query_data(id);
  if (!json) {
    raw.display_name = stdout_lines(raw.display_name);
    for (auto& row : rows) {
      for (auto& [key, value] : row.fields) {
        if (auto* text = std::get_if<std::string>(&value)) *text = stdout_lines(*text);
      }
    }
  }
  print_contact(std::cout, raw, rows, json);
  return 0;
}

}  // namespace kinroll::ctl
