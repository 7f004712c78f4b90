#pragma once
// The contact blocks of an answer, written from rows read earlier: each contact's vCard is
// written and hashed here, off the store lock, and dropped as soon as its block is written, so
// an answer holds no vCard text beyond the ones being written. A long answer is split into
// parts by slot, written side by side on the answer pool and joined in slot order.

#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <functional>
#include <string>

#include "carddav/carddav_state.hpp"
#include "carddav/multistatus.hpp"
#include "carddav/snapshot.hpp"

namespace kinroll::carddav {

// The threads that may write parts of one answer: the pool the answer is written on and its
// number of threads, the writing one among them. Without a pool the answer is written whole.
struct BlockWriters {
  boost::asio::thread_pool* pool = nullptr;
  std::size_t threads = 1;
};

// The answer pool of `state`, when it has one.
inline BlockWriters block_writers(const CardDavState& state) {
  if (!state.answers) return {};
  return {state.answers, state.answer_threads};
}

// Answers of fewer slots are written whole: splitting them costs more than it gains.
inline constexpr std::size_t kSplitFromSlots = 64;

// The block of one contact; `views` is room reused from one contact to the next.
void append_contact_rows_block(std::string& out, const ContactRows& contact, ContactBlock form,
                               std::vector<vcard::RowView>& views);

// For each slot of `loaded` in order, the block of its contact, or `missing(out, slot)` for a
// slot without one (called from several threads at once when the answer is split). Within a
// part, a contact of several slots is written once and its block repeated; each contact's rows
// are released once its block is written, unless slots of another part still need them.
void append_slot_blocks(std::string& out, LoadedRows& loaded, ContactBlock form,
                        const std::function<void(std::string&, std::size_t)>& missing,
                        BlockWriters writers = {});

}  // namespace kinroll::carddav
