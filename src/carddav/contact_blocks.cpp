#include "carddav/contact_blocks.hpp"

#include <utility>
#include <vector>

#include "carddav/identifiers.hpp"
#include "vcard/vcard_serialize.hpp"

namespace kinroll::carddav {

void append_contact_rows_block(std::string& out, const ContactRows& contact, ContactBlock form) {
  const auto text = vcard::serialize_vcard(contact.uid, contact.raw, contact.rows);
  const auto etag = make_etag(text);
  const auto modified = http_date(contact.raw.updated_at);
  append_contact_block(out, ContactBlockFields{contact.uid, etag, modified, text}, form);
}

void append_slot_blocks(std::string& out, LoadedRows& loaded, ContactBlock form,
                        const std::function<void(std::string&, std::size_t)>& missing) {
  struct Written {
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  std::vector<Written> written(loaded.contacts.size());
  for (std::size_t slot = 0; slot < loaded.contact_of_slot.size(); ++slot) {
    const auto index = loaded.contact_of_slot[slot];
    if (!index) {
      missing(out, slot);
      continue;
    }
    auto& block = written[*index];
    if (block.size != 0) {
      // Growing first keeps the copied range valid while it is appended.
      if (out.capacity() - out.size() < block.size) out.reserve(2 * (out.size() + block.size));
      out.append(out.data() + block.offset, block.size);
      continue;
    }
    auto& contact = loaded.contacts[*index];
    block.offset = out.size();
    append_contact_rows_block(out, contact, form);
    block.size = out.size() - block.offset;
    std::vector<model::DataRow>().swap(contact.rows);
  }
}

}  // namespace kinroll::carddav
