// list, search and show: reads through the D-Bus API; the read-only database only maps
// aggregated contacts to the raw contact ids kinrollctl shows, and finds e-mail addresses.

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <unordered_map>

#include "ctl/book_view.hpp"
#include "ctl/commands.hpp"
#include "ctl/contacts_client.hpp"
#include "ctl/ctl_error.hpp"
#include "ctl/list_table.hpp"
#include "ctl/output.hpp"
#include "ctl/terminal.hpp"

namespace kinroll::ctl {
namespace {

// The contacts of a QueryContactsFull reply under their raw contact ids; those of `only`
// when it is given.
std::vector<ListedContact> listed(const std::vector<ContactEntry>& entries, BookView& book,
                                  const std::set<std::int64_t>* only = nullptr) {
  const auto raw_of = book.live_raw_by_contact();
  std::vector<ListedContact> contacts;
  for (const auto& entry : entries) {
    const auto raw = raw_of.find(entry.contact_id);
    if (raw == raw_of.end()) continue;  // deleted since the query
    if (only && !only->contains(raw->second)) continue;
    contacts.push_back({raw->second, entry.display_name, entry.phone_number});
  }
  return contacts;
}

// Text that reads as a phone number: digits with the usual separators, at least three digits.
bool looks_like_number(const std::string& text) {
  std::size_t digits = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (std::string_view(" +-()./").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return digits >= 3;
}

}  // namespace

int run_list(bool json) {
  auto client = ContactsClient::connect();
  const auto entries = client.query_contacts_full("");
  auto book = BookView::open();
  if (!json && is_terminal(STDOUT_FILENO)) {
    BookView::ReadScope scope(book);
    print_table(std::cout, listed(entries, book), book.first_emails());
    return 0;
  }
  print_list(std::cout, listed(entries, book), json);
  return 0;
}

int run_search(const std::string& text, bool json) {
  auto client = ContactsClient::connect();
  const auto by_name = client.query_contacts_full(text);
  std::vector<std::uint32_t> by_number;
  if (looks_like_number(text)) by_number = client.search_by_phone_number(text);
  auto book = BookView::open();
  BookView::ReadScope scope(book);
  auto found = listed(by_name, book);
  std::set<std::int64_t> others;
  for (const auto id : book.raw_ids_by_email(text)) others.insert(id);
  for (const auto id : by_number) others.insert(id);
  for (const auto& contact : found) others.erase(contact.id);
  if (!others.empty()) {
    // The rest in the same name order as the others, with their primary phone.
    auto more = listed(client.query_contacts_full(""), book, &others);
    found.insert(found.end(), more.begin(), more.end());
  }
  print_list(std::cout, found, json);
  return 0;
}

int run_show(std::uint32_t id, bool json) {
  auto client = ContactsClient::connect();
  const auto raw = client.get_existing(id);
  print_contact(std::cout, raw, client.query_data(id), json);
  return 0;
}

}  // namespace kinroll::ctl
