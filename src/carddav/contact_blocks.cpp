#include "carddav/contact_blocks.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "carddav/identifiers.hpp"
#include "vcard/vcard_serialize.hpp"

namespace kinroll::carddav {

namespace {

void append_block(std::string& out, std::string_view uid, std::int64_t updated_at,
                  const EtagDigest& digest, std::size_t vcard_size, std::string_view vcard,
                  ContactBlock form) {
  const auto etag = etag_text(digest);
  const auto modified = http_date_text(updated_at);
  append_contact_block(
      out, ContactBlockFields{uid, view_of(etag), view_of(modified), vcard_size, vcard}, form);
}

// Room for the blocks of `contacts` contacts: a block is about 500 bytes without its vCard and
// about 1,100 with it.
std::size_t block_room(std::size_t contacts, ContactBlock form) {
  return contacts * (form == ContactBlock::ReportWithAddressData ? 1100 : 560);
}

// A part's blocks are written into texts of about this size: blocks of that size come back
// from the allocator's arenas from one answer to the next, where one text for a part of a big
// book was a fresh mapping, faulted in page by page, every time.
constexpr std::size_t kTextSize = std::size_t{4} << 20;
// A text is ended once less than this is left of it, so that the next block rarely makes it
// grow.
constexpr std::size_t kBlockRoom = std::size_t{64} << 10;

// Writes each contact's block as soon as its rows are read (or, without its vCard, as soon as
// the tags show it known), into the texts of its part, and points the contact's target in
// `of_target` to it.
class PartWriter final : public ContactSink {
 public:
  PartWriter(ContactBlock form, std::size_t contacts,
             std::vector<std::optional<std::string_view>>& of_target, const ServedTags* tags)
      : form_(form),
        of_target_(of_target),
        room_left_(block_room(contacts, form)),
        learning_(tags != nullptr) {
    if (tags) tags_ = tags->view();
    start_text();
  }

  ServedRows& rows() override { return rows_; }

  bool known(std::size_t target, std::string_view uid, const ListedContact& listed) override {
    if (!learning_ || form_ == ContactBlock::ReportWithAddressData) return false;
    const auto tag = tags_.find(listed.id, tag_key(listed.version, listed.updated_at, uid));
    if (!tag) return false;
    add_known(target, uid, listed.updated_at, *tag);
    return true;
  }

  void contact_read(std::size_t target, std::string_view uid, const db::RawContact& raw) override {
    add(target, uid, raw, rows_.read());
    rows_.clear();
  }

  // The block of a contact whose rows were read earlier.
  void add(std::size_t target, std::string_view uid, const db::RawContact& raw,
           const ContactDataRows& rows) {
    rows.views(views_);
    const auto vcard = vcard::serialize_vcard(uid, raw, views_);
    const auto key = tag_key(raw.version, raw.updated_at, uid);
    // A vCard sent whole is written anyway; its tag, when known, spares its digest. (Without
    // the vCard, known() found no tag already.)
    const auto tag = learning_ && form_ == ContactBlock::ReportWithAddressData
                         ? tags_.find(raw.id, key)
                         : std::nullopt;
    const auto digest = tag ? tag->digest : etag_digest(vcard);
    if (learning_ && !tag) {
      if (const auto fresh = tag_of(vcard, digest)) {
        learnt_.push_back(
            {raw.id, key.version, key.updated_at, key.uid_check, fresh->vcard_size, fresh->digest});
      }
    }
    const auto begin = text_.size();
    append_block(text_, uid, raw.updated_at, digest, vcard.size(), vcard, form_);
    placed(target, begin);
  }

  // The block, without its vCard, of a contact known by its tag.
  void add_known(std::size_t target, std::string_view uid, std::int64_t updated_at,
                 const VcardTag& tag) {
    const auto begin = text_.size();
    append_block(text_, uid, updated_at, tag.digest, tag.vcard_size, {}, form_);
    placed(target, begin);
  }

  // The part's texts, whose pieces its blocks are, and the tags it learnt.
  std::vector<AnswerText::Shared> finish() {
    end_text();
    return std::move(texts_);
  }
  std::vector<ServedTags::Entry> take_learnt() { return std::move(learnt_); }

 private:
  void placed(std::size_t target, std::size_t begin) {
    spans_.push_back({target, begin, text_.size() - begin});
    if (text_.size() + kBlockRoom > kTextSize) {
      end_text();
      start_text();
    }
  }

  void start_text() { text_.reserve(std::min(room_left_, kTextSize)); }

  void end_text() {
    if (spans_.empty()) return;
    room_left_ -= std::min(room_left_, text_.size());
    auto text = std::make_shared<const std::string>(std::move(text_));
    text_ = {};
    for (const auto& span : spans_) {
      of_target_[span.target] = std::string_view(*text).substr(span.begin, span.size);
    }
    spans_.clear();
    texts_.push_back(std::move(text));
  }

  struct Span {
    std::size_t target = 0;
    std::size_t begin = 0;
    std::size_t size = 0;
  };
  const ContactBlock form_;
  std::vector<std::optional<std::string_view>>& of_target_;
  std::size_t room_left_;  // of the part's blocks, as estimated
  const bool learning_;
  ServedTags::View tags_;
  std::vector<ServedTags::Entry> learnt_;
  ServedRows rows_;
  std::vector<vcard::RowView> views_;
  std::string text_;
  std::vector<Span> spans_;  // of the blocks in text_
  std::vector<AnswerText::Shared> texts_;
};

// The parts of an answer being read and written side by side. The thread that makes the
// answer takes the parts from the first one up, helpers on the pool from the last one down, so
// that the two meet in the middle; a part no helper has taken is done by the answer's thread.
class Parts {
 public:
  Parts(ReadPlan& plan, ContactBlock form, const ServedTags* tags)
      : plan_(plan),
        form_(form),
        tags_(tags),
        taken_(plan.part_ends.size()),
        texts_(plan.part_ends.size()),
        learnt_(plan.part_ends.size()),
        done_(plan.part_ends.size(), false) {
    blocks_.of_target.resize(plan.targets.size());
  }

  std::size_t size() const { return taken_.size(); }

  // Run by a helper thread: takes and does parts while any is left.
  void help() {
    for (auto k = size(); k-- > 1;) {
      if (take(k)) run(k);
    }
  }

  // Run by the answer's thread; returns once every part is done.
  WrittenBlocks write_all() {
    // No helper may still read or write into what this thread is about to free, even when it
    // throws.
    struct Settle {
      Parts& parts;
      ~Settle() { parts.settle(); }
    } settle{*this};
    for (std::size_t k = 0; k < size(); ++k) {
      if (take(k)) run(k);
    }
    this->settle();
    std::lock_guard lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
    for (auto& texts : texts_) {
      for (auto& text : texts) blocks_.texts.push_back(std::move(text));
    }
    std::size_t learnt = 0;
    for (const auto& part : learnt_) learnt += part.size();
    blocks_.learnt.reserve(learnt);
    for (auto& part : learnt_)
      blocks_.learnt.insert(blocks_.learnt.end(), part.begin(), part.end());
    return std::move(blocks_);
  }

 private:
  bool take(std::size_t k) {
    bool expected = false;
    return taken_[k].compare_exchange_strong(expected, true);
  }

  void run(std::size_t k) {
    const auto first = k == 0 ? 0 : plan_.part_ends[k - 1];
    std::exception_ptr failure;
    std::vector<AnswerText::Shared> texts;
    std::vector<ServedTags::Entry> learnt;
    try {
      // Parts fill disjoint targets of of_target.
      PartWriter writer(form_, plan_.part_ends[k] - first, blocks_.of_target, tags_);
      read_part(plan_, k, writer);
      texts = writer.finish();
      learnt = writer.take_learnt();
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      texts_[k] = std::move(texts);
      learnt_[k] = std::move(learnt);
      if (failure && !failure_) failure_ = failure;
      done_[k] = true;
    }
    finished_.notify_all();
  }

  // Takes every part no one has taken, leaving it undone, and waits for the ones being done.
  void settle() {
    std::unique_lock lock(mutex_);
    for (std::size_t k = 0; k < size(); ++k) {
      if (take(k)) done_[k] = true;
    }
    finished_.wait(lock, [&] {
      for (std::size_t k = 0; k < size(); ++k) {
        if (!done_[k]) return false;
      }
      return true;
    });
  }

  ReadPlan& plan_;
  const ContactBlock form_;
  const ServedTags* const tags_;
  std::vector<std::atomic<bool>> taken_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<std::vector<AnswerText::Shared>> texts_;  // of each part, under mutex_
  std::vector<std::vector<ServedTags::Entry>> learnt_;  // of each part, under mutex_
  std::vector<bool> done_;                              // under mutex_
  std::exception_ptr failure_;                          // under mutex_
  WrittenBlocks blocks_;
};

}  // namespace

WrittenBlocks write_parts(ReadPlan& plan, ContactBlock form, boost::asio::thread_pool* pool,
                          const ServedTags* tags) {
  // Shared with the helpers: one may start only after the answer is made, and then finds
  // nothing left to take.
  auto parts = std::make_shared<Parts>(plan, form, tags);
  if (pool) {
    for (std::size_t helper = 1; helper < parts->size(); ++helper) {
      boost::asio::post(*pool, [parts] { parts->help(); });
    }
  }
  return parts->write_all();
}

WrittenBlocks write_read(std::span<const std::optional<ContactRows>> targets, ContactBlock form,
                         const ServedTags* tags) {
  WrittenBlocks blocks;
  blocks.of_target.resize(targets.size());
  PartWriter writer(form, targets.size(), blocks.of_target, tags);
  for (std::size_t t = 0; t < targets.size(); ++t) {
    const auto& target = targets[t];
    if (!target) continue;
    if (target->tag) {
      writer.add_known(t, target->uid, target->raw.updated_at, *target->tag);
    } else {
      writer.add(t, target->uid, target->raw, target->rows);
    }
  }
  blocks.texts = writer.finish();
  blocks.learnt = writer.take_learnt();
  return blocks;
}

AnswerText assemble_answer(std::string before, const WrittenBlocks& blocks,
                           std::span<const std::optional<std::size_t>> target_of_slot,
                           const MissingBlock& missing, std::string_view after) {
  // The answer's own text (before, the blocks of slots without a contact, after) in one string,
  // and where each piece of it ends.
  auto own = std::move(before);
  const auto before_end = own.size();
  const auto block_of = [&](const std::optional<std::size_t>& target) {
    return target ? blocks.of_target[*target] : std::nullopt;
  };
  std::vector<std::size_t> missing_ends;
  for (std::size_t slot = 0; slot < target_of_slot.size(); ++slot) {
    if (block_of(target_of_slot[slot])) continue;
    missing(own, slot);
    missing_ends.push_back(own.size());
  }
  const auto after_begin = own.size();
  own.append(after);
  const auto shared = std::make_shared<const std::string>(std::move(own));
  const std::string_view text(*shared);

  AnswerText answer;
  answer.hold(shared);
  for (const auto& held : blocks.texts) {
    if (held) answer.hold(held);
  }
  answer.append_held(text.substr(0, before_end));
  auto missing_begin = before_end;
  auto next_missing = missing_ends.begin();
  for (const auto& target : target_of_slot) {
    if (const auto block = block_of(target)) {
      answer.append_held(*block);
      continue;
    }
    answer.append_held(text.substr(missing_begin, *next_missing - missing_begin));
    missing_begin = *next_missing++;
  }
  answer.append_held(text.substr(after_begin));
  return answer;
}

}  // namespace kinroll::carddav
