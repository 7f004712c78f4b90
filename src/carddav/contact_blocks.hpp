#pragma once
// The contact blocks of an answer, written while its contacts are still being read: the reader
// hands contacts over in batches, each batch is written by whichever answer thread is free
// (vCard, ETag and block, off the store lock), and its rows are dropped once written. The
// answer then sends the blocks where they were written, in its own order, without joining them.

#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "carddav/answer_text.hpp"
#include "carddav/carddav_state.hpp"
#include "carddav/multistatus.hpp"
#include "carddav/snapshot.hpp"

namespace kinroll::carddav {

// The pool that writes an answer's blocks; without one, the reader writes them itself.
struct BlockWriters {
  boost::asio::thread_pool* pool = nullptr;
};

// The answer pool of `state`, when it has one.
inline BlockWriters block_writers(const CardDavState& state) {
  return {state.answers};
}

// The block of one contact; `views` is room reused from one contact to the next.
void append_contact_rows_block(std::string& out, const ContactRows& contact, ContactBlock form,
                               std::vector<vcard::RowView>& views);

// The blocks of the contacts read so far, each a piece of one of `texts`, in the order read.
struct WrittenBlocks {
  std::vector<AnswerText::Shared> texts;
  std::vector<std::string_view> of_contact;
};

// When the reader hands a batch of contacts over to be written, and how far the writing may
// fall behind the reading.
struct BatchLimits {
  // A batch is handed over once it has this many bytes of rows or this many contacts.
  std::size_t bytes = std::size_t{128} << 10;
  std::size_t contacts = 512;
  // Past this many bytes of rows handed over and not yet written, the reader writes batches
  // itself or waits: an answer holds its blocks and a bounded amount of rows.
  std::size_t unwritten = std::size_t{8} << 20;
};

// Writes the blocks of the contacts read into it. Shared with the writing threads: create().
class BlockWriting final : public ContactSink, public std::enable_shared_from_this<BlockWriting> {
  struct Key {
    explicit Key() = default;
  };

 public:
  static std::shared_ptr<BlockWriting> create(ContactBlock form, BlockWriters writers,
                                              BatchLimits limits = {});
  BlockWriting(Key, ContactBlock form, BlockWriters writers, BatchLimits limits)
      : form_(form), writers_(writers), limits_(limits) {}

  ServedRows& rows() override { return rows_; }
  void contact_read(const std::string& uid, const db::RawContact& raw) override;
  void under_store_lock() override { may_wait_ = false; }

  // Called once the last contact is read: hands over the last batch.
  void read_done();
  // Called after read_done(): writes every batch no thread has taken, waits for the others
  // and returns every block. Rethrows the failure of a batch's writing.
  WrittenBlocks finish();
  // The reading failed: batches not taken yet are dropped unwritten.
  void abandon() noexcept;

 private:
  struct Contact {
    std::string uid;
    db::RawContact raw;
    std::size_t rows_end = 0;
  };
  struct Batch {
    std::vector<Contact> contacts;
    ContactDataRows rows;
    std::size_t row_bytes = 0;
    bool taken = false;  // under mutex_
    bool done = false;   // under mutex_
    // Once done: where its blocks were written.
    AnswerText::Shared text;
    std::vector<std::string_view> blocks;
  };

  void hand_over();
  // Writes batch `k` unless another thread has taken it; false when it had.
  bool write_if_free(std::size_t k);
  void write(Batch& batch) const;
  // Waits while the rows handed over but not written are over the bound, writing batches
  // that no thread has taken meanwhile.
  void keep_up();

  const ContactBlock form_;
  const BlockWriters writers_;
  const BatchLimits limits_;
  bool may_wait_ = true;
  // The batch being read, on the reader's thread only.
  ServedRows rows_;
  std::vector<Contact> contacts_;

  std::mutex mutex_;
  std::condition_variable written_;
  std::vector<std::unique_ptr<Batch>> batches_;  // the vector under mutex_
  std::size_t next_free_ = 0;                    // no batch before it is free; under mutex_
  std::size_t done_ = 0;                         // under mutex_
  std::size_t unwritten_bytes_ = 0;              // under mutex_
  bool abandoned_ = false;                       // under mutex_
  std::exception_ptr failure_;                   // under mutex_
};

// The text an answer writes for a slot without a contact.
using MissingBlock = std::function<void(std::string& out, std::size_t slot)>;

// The answer: `before`, then for each slot the block of its contact or `missing(out, slot)`,
// then `after`.
AnswerText assemble_answer(std::string before, const WrittenBlocks& blocks,
                           std::span<const std::optional<std::size_t>> contact_of_slot,
                           const MissingBlock& missing, std::string_view after);
// The answer with every contact's block, in the order read.
AnswerText assemble_answer(std::string before, const WrittenBlocks& blocks, std::string_view after);

// Reads an answer's contacts with `read(store, sink)` as a store job while the answer pool writes
// their blocks, then makes the answer with `make(what read returned, blocks)` on the answer pool
// and awaits it. `slot` is given back once the answer is made.
template <class Read, class Make>
auto stream_answer(const CardDavState& state, BuildSlot slot, ContactBlock form, Read read,
                   Make make) -> boost::asio::awaitable<AnswerText> {
  auto writing = BlockWriting::create(form, block_writers(state));
  auto reading =
      run_store_job(state, [writing, read = std::move(read)](db::ContactStore& store) mutable {
        try {
          auto result = read(store, static_cast<ContactSink&>(*writing));
          writing->read_done();
          return result;
        } catch (...) {
          writing->abandon();
          throw;
        }
      });
  auto result = co_await std::move(reading);
  auto making =
      platform::run_blocking(state.answers ? *state.answers : state.blocking,
                             [&state, &result, writing, make = std::move(make)]() mutable {
                               if (state.rows_read_hook) state.rows_read_hook();
                               return make(std::move(result), writing->finish());
                             });
  auto answer = co_await std::move(making);
  slot.reset();
  co_return answer;
}

}  // namespace kinroll::carddav
