#pragma once
// The contact blocks of an answer, written from rows read earlier: each contact's vCard is
// written and hashed here, off the store lock, and dropped as soon as its block is written, so
// an answer holds no vCard text beyond the one being written.

#include <cstddef>
#include <functional>
#include <string>

#include "carddav/multistatus.hpp"
#include "carddav/snapshot.hpp"

namespace kinroll::carddav {

// The block of one contact.
void append_contact_rows_block(std::string& out, const ContactRows& contact, ContactBlock form);

// For each slot of `loaded` in order, the block of its contact, or `missing(out, slot)` for a
// slot without one. A contact of several slots is written once and its block repeated from the
// answer; each contact's rows are released once its block is written.
void append_slot_blocks(std::string& out, LoadedRows& loaded, ContactBlock form,
                        const std::function<void(std::string&, std::size_t)>& missing);

}  // namespace kinroll::carddav
