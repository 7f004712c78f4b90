#pragma once
// The contact blocks of an answer, read and written in parts side by side: each part is a range
// of the answer's contacts that one thread reads on its own reader, in the answer's one state,
// writing each contact's vCard, ETag and block as soon as its rows are read. The answer then
// sends the blocks where they were written, in its own order, without joining them.

#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "carddav/answer_text.hpp"
#include "carddav/carddav_state.hpp"
#include "carddav/multistatus.hpp"
#include "carddav/snapshot.hpp"

namespace kinroll::carddav {

// The blocks of an answer's targets, each a piece of one of `texts`; nothing for a target
// found deleted. `learnt`: the tags of the vCards written that `tags` did not hold yet.
struct WrittenBlocks {
  std::vector<AnswerText::Shared> texts;
  std::vector<std::optional<std::string_view>> of_target;
  std::vector<ServedTags::Entry> learnt;
};

// Reads every part of `plan` and writes its blocks: the first part on this thread, the others
// on threads of `pool` that are free, or on this thread when none is. A block without its vCard
// is written from `tags` (when given) for a contact they hold, whose rows are then not read.
WrittenBlocks write_parts(ReadPlan& plan, ContactBlock form, boost::asio::thread_pool* pool,
                          const ServedTags* tags);

// The blocks of targets already read whole (or known by their tags).
WrittenBlocks write_read(std::span<const std::optional<ContactRows>> targets, ContactBlock form,
                         const ServedTags* tags);

// A planned answer: its plan, and its targets already read when the plan's session was on the
// store's own connection (read at once then, so that the store lock is given back; those `tags`
// know are not read, unless their vCards are sent).
struct PlannedAnswer {
  ReadPlan plan;
  std::optional<std::vector<std::optional<ContactRows>>> read;
};
template <class Plan>
PlannedAnswer plan_answer(db::ContactStore& store, Plan& plan, ContactBlock form,
                          const ServedTags* tags) {
  PlannedAnswer planned{plan(store), std::nullopt};
  if (!planned.plan.session.on_readers()) {
    std::optional<ServedTags::View> view;
    if (tags && form != ContactBlock::ReportWithAddressData) view = tags->view();
    planned.read = read_targets(planned.plan, view ? &*view : nullptr);
    planned.plan.session = {};
  }
  return planned;
}

// The text an answer writes for a slot without a contact.
using MissingBlock = std::function<void(std::string& out, std::size_t slot)>;

// The answer: `before`, then for each slot the block of its target or `missing(out, slot)`,
// then `after`.
AnswerText assemble_answer(std::string before, const WrittenBlocks& blocks,
                           std::span<const std::optional<std::size_t>> target_of_slot,
                           const MissingBlock& missing, std::string_view after);

// Plans an answer's read with `plan(store)` as a store job, then reads and writes its blocks on
// the answer pool and makes the answer there with `make(plan, blocks)`, and awaits it. `slot`
// is given back once the answer is made.
template <class Plan, class Make>
auto stream_answer(const CardDavState& state, BuildSlot slot, ContactBlock form, Plan plan,
                   Make make) -> boost::asio::awaitable<AnswerText> {
  const ServedTags* const tags = state.tags.get();
  auto planning =
      run_store_job(state, [plan = std::move(plan), form, tags](db::ContactStore& store) mutable {
        return plan_answer(store, plan, form, tags);
      });
  auto planned = co_await std::move(planning);
  auto making = platform::run_blocking(
      state.answers ? *state.answers : state.blocking,
      [&state, &planned, form, tags, make = std::move(make)]() mutable {
        auto blocks = planned.read ? write_read(*planned.read, form, tags)
                                   : write_parts(planned.plan, form, state.answers, tags);
        planned.plan.session = {};
        planned.read.reset();
        // Learnt from the plan's read transactions, which have ended: a committed state.
        if (state.tags) state.tags->keep(std::move(blocks.learnt));
        if (state.rows_read_hook) state.rows_read_hook();
        return make(planned.plan, blocks);
      });
  auto answer = co_await std::move(making);
  slot.reset();
  co_return answer;
}

}  // namespace kinroll::carddav
