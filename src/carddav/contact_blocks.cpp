#include "carddav/contact_blocks.hpp"

#include <atomic>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "carddav/identifiers.hpp"
#include "vcard/vcard_serialize.hpp"

namespace kinroll::carddav {

namespace {

using Missing = std::function<void(std::string&, std::size_t)>;

// Which part of a split answer may release a contact's rows: the one part that has all its
// slots, or none when its slots fall into several parts.
constexpr std::size_t kShared = static_cast<std::size_t>(-1);

// One part of an answer: slots [begin, end) of `loaded`.
struct Part {
  std::size_t index = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Writes the blocks of `part` into `out`. `owner` gives, per contact, the part that releases
// its rows; every contact is released when it is not given (the answer is not split).
void append_part(std::string& out, LoadedRows& loaded, ContactBlock form, const Missing& missing,
                 const Part& part, const std::vector<std::size_t>* owner) {
  struct Written {
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  std::vector<Written> written(loaded.contacts.size());
  std::vector<vcard::RowView> views;
  for (std::size_t slot = part.begin; slot < part.end; ++slot) {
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
    append_contact_rows_block(out, contact, form, views);
    block.size = out.size() - block.offset;
    if (!owner || (*owner)[*index] == part.index) contact.rows = {};
  }
}

// The parts of an answer being written side by side. The thread that writes the answer writes
// the first part into the answer itself, then each further part in order: into the answer
// when no helper has taken it, else it waits for the helper's text and appends it. Helpers
// take parts from the last one down, so that the two meet in the middle.
class SplitAnswer {
 public:
  SplitAnswer(LoadedRows& loaded, ContactBlock form, const Missing& missing,
              std::vector<Part> parts)
      : loaded_(loaded),
        form_(form),
        missing_(missing),
        parts_(std::move(parts)),
        taker_(parts_.size()),
        texts_(parts_.size()),
        done_(parts_.size(), false),
        owner_(loaded.contacts.size(), kShared) {
    std::vector<bool> seen(loaded.contacts.size(), false);
    for (const auto& part : parts_) {
      for (auto slot = part.begin; slot < part.end; ++slot) {
        const auto index = loaded.contact_of_slot[slot];
        if (!index) continue;
        if (!seen[*index]) {
          seen[*index] = true;
          owner_[*index] = part.index;
        } else if (owner_[*index] != part.index) {
          owner_[*index] = kShared;
        }
      }
    }
  }

  // Run by a helper thread: takes and writes parts while any is left.
  void help() {
    for (auto k = parts_.size(); k-- > 1;) {
      if (!take(k, Taker::Helper)) continue;
      std::exception_ptr failure;
      std::string text;
      try {
        append_part(text, loaded_, form_, missing_, parts_[k], &owner_);
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard lock(mutex_);
      texts_[k] = std::move(text);
      if (failure && !failure_) failure_ = failure;
      done_[k] = true;
      finished_.notify_all();
    }
  }

  // Run by the thread that writes the answer; returns once every part is in `out`.
  void write(std::string& out) {
    // No helper may still write into what this thread is about to free, even when it throws.
    struct Settle {
      SplitAnswer& answer;
      ~Settle() { answer.settle(); }
    } settle{*this};
    take(0, Taker::Writer);
    append_part(out, loaded_, form_, missing_, parts_[0], &owner_);
    for (std::size_t k = 1; k < parts_.size(); ++k) {
      if (take(k, Taker::Writer)) {
        append_part(out, loaded_, form_, missing_, parts_[k], &owner_);
        continue;
      }
      std::unique_lock lock(mutex_);
      finished_.wait(lock, [&] { return done_[k]; });
      if (failure_) std::rethrow_exception(failure_);
      auto text = std::move(texts_[k]);
      lock.unlock();
      out.append(text);
    }
  }

 private:
  enum class Taker : int { None, Writer, Helper };

  bool take(std::size_t k, Taker taker) {
    auto expected = Taker::None;
    return taker_[k].compare_exchange_strong(expected, taker);
  }

  // Takes every part no one has taken and waits for the helpers' parts to be done.
  void settle() {
    for (std::size_t k = 0; k < parts_.size(); ++k) {
      if (take(k, Taker::Writer) || taker_[k].load() != Taker::Helper) continue;
      std::unique_lock lock(mutex_);
      finished_.wait(lock, [&] { return done_[k]; });
    }
  }

  LoadedRows& loaded_;
  const ContactBlock form_;
  const Missing& missing_;
  const std::vector<Part> parts_;
  std::vector<std::atomic<Taker>> taker_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<std::string> texts_;  // under mutex_
  std::vector<bool> done_;          // under mutex_
  std::exception_ptr failure_;      // under mutex_
  std::vector<std::size_t> owner_;  // per contact: the part that releases its rows
};

}  // namespace

void append_contact_rows_block(std::string& out, const ContactRows& contact, ContactBlock form,
                               std::vector<vcard::RowView>& views) {
  const auto text = write_vcard(contact, views);
  const auto etag = make_etag(text);
  const auto modified = http_date(contact.raw.updated_at);
  append_contact_block(out, ContactBlockFields{contact.uid, etag, modified, text}, form);
}

void append_slot_blocks(std::string& out, LoadedRows& loaded, ContactBlock form,
                        const Missing& missing, BlockWriters writers) {
  const auto slots = loaded.contact_of_slot.size();
  if (!writers.pool || writers.threads < 2 || slots < kSplitFromSlots) {
    append_part(out, loaded, form, missing, Part{0, 0, slots}, nullptr);
    return;
  }
  std::vector<Part> parts;
  for (std::size_t k = 0; k < writers.threads; ++k) {
    parts.push_back({k, slots * k / writers.threads, slots * (k + 1) / writers.threads});
  }
  // Shared with the helpers: one may start only after the answer is written, and then finds
  // nothing left to take.
  auto answer = std::make_shared<SplitAnswer>(loaded, form, missing, std::move(parts));
  for (std::size_t helper = 1; helper < writers.threads; ++helper) {
    boost::asio::post(*writers.pool, [answer] { answer->help(); });
  }
  answer->write(out);
}

}  // namespace kinroll::carddav
