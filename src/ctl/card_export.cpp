/*
 * Writes stored contacts as vCard text in two passes over the address book. The first settles the
 * list of ids, refuses unknown ones and notes whether a CardDAV id is missing. If one is, the
 * daemon is asked to assign ids before a new read scope opens, and that second pass loads and
 * writes each card in list order.
 */
#include "ctl/card_export.hpp"

#include "ctl/carddav_link.hpp"
#include "ctl/ctl_error.hpp"
#include "vcard/vcard_serialize.hpp"

namespace kinroll::ctl {

std::string card_text(const StoredContact& contact) {
  return vcard::serialize_vcard(contact.carddav_uid.value_or(""), contact.raw, contact.rows);
}

std::size_t write_cards(BookView& book, std::vector<std::int64_t> ids, std::ostream& out) {
  bool missing_uids = false;
  {
    BookView::ReadScope scope(book);
    if (ids.empty()) {
      ids = book.live_raw_ids();
    } else {
      for (const auto id : ids) {
        if (!book.is_live(id)) throw no_such_contact(id);
      }
    }
    missing_uids = book.missing_carddav_uids(ids);
  }
  if (missing_uids) request_resource_ids();

  BookView::ReadScope scope(book);
  std::size_t written = 0;
  for (const auto id : ids) {
    const auto contact = book.load(id);
    // A contact can vanish between the two scopes; the cards ahead of it are already in `out` by
    // then.
    if (!contact) throw CtlError("contact " + std::to_string(id) + " was deleted meanwhile");
    if (!contact->carddav_uid) {
      throw CtlError("contact " + std::to_string(id) + " has no CardDAV id yet; try again");
    }
    out << card_text(*contact);
    ++written;
  }
  return written;
}

}  // namespace kinroll::ctl
