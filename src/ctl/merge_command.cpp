// merge: contacts made one, in one batch: the first keeps every distinct detail of all of them,
// the others are deleted. With --dry-run, the card the merge would make, and nothing changed.

#include <iostream>
#include <set>

#include "ctl/book_view.hpp"
#include "ctl/card_export.hpp"
#include "ctl/carddav_link.hpp"
#include "ctl/contacts_client.hpp"
#include "ctl/ctl_error.hpp"
#include "ctl/duplicate_commands.hpp"
#include "ctl/merge_plan.hpp"

namespace kinroll::ctl {
namespace {

std::string merged_ids_text(const std::vector<std::int64_t>& ids) {
  std::string text;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += i + 1 == ids.size() ? " and " : ", ";
    text += std::to_string(ids[i]);
  }
  return text;
}

// The named contacts, the kept one first; a missing one throws CtlError.
std::vector<StoredContact> load_merged(BookView& book, const std::vector<std::uint32_t>& ids) {
  BookView::ReadScope scope(book);
  std::vector<StoredContact> contacts;
  for (const auto id : ids) {
    auto contact = book.load(id);
    if (!contact) throw no_such_contact(id);
    contacts.push_back(std::move(*contact));
  }
  return contacts;
}

}  // namespace

int run_merge(const MergeOptions& options) {
  if (options.ids.size() < 2) {
    throw UsageError("merge needs two contacts or more: kinrollctl merge ID ID...");
  }
  if (std::set<std::uint32_t>(options.ids.begin(), options.ids.end()).size() !=
      options.ids.size()) {
    throw UsageError("merge names a contact twice");
  }
  auto client = ContactsClient::connect();
  client.start_daemon();
  auto book = BookView::open();
  auto contacts = load_merged(book, options.ids);
  const std::vector<StoredContact> others(std::make_move_iterator(contacts.begin() + 1),
                                          std::make_move_iterator(contacts.end()));
  const auto plan = plan_merge(contacts.front(), others);

  if (options.dry_run) {
    // The card as the kept contact will be served: under its CardDAV resource id.
    if (!contacts.front().carddav_uid) {
      request_resource_ids();
      BookView::ReadScope scope(book);
      contacts.front().carddav_uid = book.load(plan.kept).value_or(contacts.front()).carddav_uid;
    }
    std::cout << card_text(merged_contact(contacts.front(), plan)) << std::flush;
    const auto count = plan.added.size();
    std::cerr << "--dry-run: nothing changed; the merge would give contact " << plan.kept << ' '
              << count << (count == 1 ? " detail" : " details") << " more and delete "
              << merged_ids_text(plan.deleted) << ".\n";
    return 0;
  }
  client.apply_batch(merge_batch(plan));
  std::cout << "Merged " << merged_ids_text(plan.deleted) << " into " << plan.kept << ".\n";
  return 0;
}

}  // namespace kinroll::ctl
