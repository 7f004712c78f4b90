#include "carddav/contact_blocks.hpp"

#include <boost/asio/post.hpp>
#include <utility>

#include "carddav/identifiers.hpp"
#include "vcard/vcard_serialize.hpp"

namespace kinroll::carddav {

namespace {

void append_block(std::string& out, const std::string& uid, const db::RawContact& raw,
                  std::span<const vcard::RowView> rows, ContactBlock form) {
  const auto text = vcard::serialize_vcard(uid, raw, rows);
  const auto etag = make_etag(text);
  const auto modified = http_date(raw.updated_at);
  append_contact_block(out, ContactBlockFields{uid, etag, modified, text}, form);
}

// Room for the blocks of a batch: a block without its vCard is about 500 bytes, and a vCard
// with its XML escapes about its rows' bytes and a half.
std::size_t block_room(std::size_t contacts, std::size_t row_bytes, ContactBlock form) {
  const auto vcards = form == ContactBlock::ReportWithAddressData ? row_bytes + row_bytes / 2 : 0;
  return contacts * 560 + vcards;
}

}  // namespace

void append_contact_rows_block(std::string& out, const ContactRows& contact, ContactBlock form,
                               std::vector<vcard::RowView>& views) {
  contact.rows.views(views);
  append_block(out, contact.uid, contact.raw, views, form);
}

std::shared_ptr<BlockWriting> BlockWriting::create(ContactBlock form, BlockWriters writers,
                                                   BatchLimits limits) {
  return std::make_shared<BlockWriting>(Key{}, form, writers, limits);
}

void BlockWriting::contact_read(const std::string& uid, const db::RawContact& raw) {
  contacts_.push_back({uid, raw, rows_.size()});
  if (rows_.bytes() < limits_.bytes && contacts_.size() < limits_.contacts) return;
  hand_over();
  if (may_wait_) keep_up();
}

void BlockWriting::read_done() {
  hand_over();
}

void BlockWriting::hand_over() {
  if (contacts_.empty()) return;
  auto batch = std::make_unique<Batch>();
  batch->contacts = std::exchange(contacts_, {});
  batch->rows = rows_.release();
  batch->row_bytes = batch->rows.bytes();
  std::size_t k = 0;
  {
    std::lock_guard lock(mutex_);
    unwritten_bytes_ += batch->row_bytes;
    k = batches_.size();
    batches_.push_back(std::move(batch));
  }
  if (writers_.pool) {
    boost::asio::post(*writers_.pool, [self = shared_from_this(), k] { self->write_if_free(k); });
  }
}

bool BlockWriting::write_if_free(std::size_t k) {
  Batch* batch = nullptr;
  {
    std::lock_guard lock(mutex_);
    batch = batches_[k].get();
    if (batch->taken || abandoned_) return false;
    batch->taken = true;
  }
  std::exception_ptr failure;
  try {
    write(*batch);
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::lock_guard lock(mutex_);
    unwritten_bytes_ -= batch->row_bytes;
    batch->done = true;
    ++done_;
    if (failure && !failure_) failure_ = failure;
  }
  written_.notify_all();
  return true;
}

void BlockWriting::write(Batch& batch) const {
  std::string text;
  text.reserve(block_room(batch.contacts.size(), batch.row_bytes, form_));
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  spans.reserve(batch.contacts.size());
  std::vector<vcard::RowView> views;
  std::size_t first = 0;
  for (const auto& contact : batch.contacts) {
    batch.rows.views(views, first, contact.rows_end);
    first = contact.rows_end;
    const auto begin = text.size();
    append_block(text, contact.uid, contact.raw, views, form_);
    spans.emplace_back(begin, text.size() - begin);
  }
  // The rows are not needed again: only the blocks are kept until the answer is sent.
  batch.rows = {};
  batch.contacts = {};
  auto shared = std::make_shared<const std::string>(std::move(text));
  batch.blocks.reserve(spans.size());
  for (const auto& [begin, size] : spans) {
    batch.blocks.push_back(std::string_view(*shared).substr(begin, size));
  }
  batch.text = std::move(shared);
}

void BlockWriting::keep_up() {
  std::unique_lock lock(mutex_);
  while (unwritten_bytes_ > limits_.unwritten && !failure_) {
    while (next_free_ < batches_.size() && batches_[next_free_]->taken) ++next_free_;
    if (next_free_ == batches_.size()) {
      written_.wait(lock);
      continue;
    }
    const auto k = next_free_;
    lock.unlock();
    write_if_free(k);
    lock.lock();
  }
}

WrittenBlocks BlockWriting::finish() {
  std::size_t count = 0;
  {
    std::lock_guard lock(mutex_);
    count = batches_.size();
  }
  for (std::size_t k = 0; k < count; ++k) write_if_free(k);
  std::unique_lock lock(mutex_);
  written_.wait(lock, [&] { return done_ == batches_.size(); });
  if (failure_) std::rethrow_exception(failure_);
  WrittenBlocks written;
  written.texts.reserve(batches_.size());
  for (const auto& batch : batches_) {
    written.texts.push_back(batch->text);
    written.of_contact.insert(written.of_contact.end(), batch->blocks.begin(), batch->blocks.end());
  }
  return written;
}

void BlockWriting::abandon() noexcept {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
}

AnswerText assemble_answer(std::string before, const WrittenBlocks& blocks,
                           std::span<const std::optional<std::size_t>> contact_of_slot,
                           const MissingBlock& missing, std::string_view after) {
  // The answer's own text (before, the blocks of slots without a contact, after) in one string,
  // where each piece starts.
  auto own = std::move(before);
  const auto before_end = own.size();
  std::vector<std::size_t> missing_ends;
  for (std::size_t slot = 0; slot < contact_of_slot.size(); ++slot) {
    if (contact_of_slot[slot]) continue;
    missing(own, slot);
    missing_ends.push_back(own.size());
  }
  const auto after_begin = own.size();
  own.append(after);
  const auto shared = std::make_shared<const std::string>(std::move(own));
  const std::string_view text(*shared);

  AnswerText answer;
  answer.hold(shared);
  for (const auto& held : blocks.texts) answer.hold(held);
  answer.append_held(text.substr(0, before_end));
  auto missing_begin = before_end;
  auto next_missing = missing_ends.begin();
  for (const auto& contact : contact_of_slot) {
    if (contact) {
      answer.append_held(blocks.of_contact[*contact]);
      continue;
    }
    answer.append_held(text.substr(missing_begin, *next_missing - missing_begin));
    missing_begin = *next_missing++;
  }
  answer.append_held(text.substr(after_begin));
  return answer;
}

AnswerText assemble_answer(std::string before, const WrittenBlocks& blocks,
                           std::string_view after) {
  std::vector<std::optional<std::size_t>> every(blocks.of_contact.size());
  for (std::size_t k = 0; k < every.size(); ++k) every[k] = k;
  return assemble_answer(std::move(before), blocks, every, {}, after);
}

}  // namespace kinroll::carddav
