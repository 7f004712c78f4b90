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
// found deleted.
struct WrittenBlocks {
  std::vector<AnswerText::Shared> texts;
  std::vector<std::optional<std::string_view>> of_target;
};

// Reads every part of `plan` and writes its blocks: the first part on this thread, the others
// on threads of `pool` that are free, or on this thread when none is.
WrittenBlocks write_parts(ReadPlan& plan, ContactBlock form, boost::asio::thread_pool* pool);

// The blocks of targets already read whole.
WrittenBlocks write_read(std::span<const std::optional<ContactRows>> targets, ContactBlock form);

// A planned answer: its plan, and its targets already read when the plan's session was on the
// store's own connection (read at once then, so that the store lock is given back).
struct PlannedAnswer {
  ReadPlan plan;
  std::optional<std::vector<std::optional<ContactRows>>> read;
};
template <class Plan>
PlannedAnswer plan_answer(db::ContactStore& store, Plan& plan) {
  PlannedAnswer planned{plan(store), std::nullopt};
  if (!planned.plan.session.on_readers()) {
    planned.read = read_targets(planned.plan);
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
  auto planning = run_store_job(state, [plan = std::move(plan)](db::ContactStore& store) mutable {
    return plan_answer(store, plan);
  });
  auto planned = co_await std::move(planning);
  auto making = platform::run_blocking(
      state.answers ? *state.answers : state.blocking,
      [&state, &planned, form, make = std::move(make)]() mutable {
        const auto blocks = planned.read ? write_read(*planned.read, form)
                                         : write_parts(planned.plan, form, state.answers);
        planned.plan.session = {};
        planned.read.reset();
        if (state.rows_read_hook) state.rows_read_hook();
        return make(planned.plan, blocks);
      });
  auto answer = co_await std::move(making);
  slot.reset();
  co_return answer;
}

}  // namespace kinroll::carddav
