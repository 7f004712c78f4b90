#pragma once
// What every CardDAV connection and request shares: the access token, the store, the pool
// on which store jobs run, the memory trimmer and the budget of answer bytes. Created once at
// start-up and never modified afterwards.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "carddav/answer_budget.hpp"
#include "db/contact_store.hpp"
#include "platform/executors.hpp"
#include "platform/memory_trim.hpp"

namespace kinroll::carddav {

struct CardDavState {
  std::string token;
  db::StoreHandle store;
  boost::asio::thread_pool& blocking;
  // The daemon's one memory trimmer, shared with the D-Bus side; asked after big answers.
  std::shared_ptr<platform::MemoryTrimmer> trimmer{};
  // Called on the pool once the rows of an answer are read and the store lock released, before
  // the answer is written; tests use it to act in between.
  std::function<void()> rows_read_hook{};
  // Called for every request that carries the right token (on the connection's thread).
  std::function<void()> authorized_hook{};
  // Where answers are written once their rows are read; the blocking pool when unset.
  boost::asio::thread_pool* answers = nullptr;
  // Answers built but not yet sent; none is kept back when unset.
  std::shared_ptr<AnswerBudget> budget{};
  // The threads of `answers`: a long answer is written by as many side by side.
  std::size_t answer_threads = 1;
};

using CardDavStateHandle = std::shared_ptr<const CardDavState>;

// Runs `job(store)` on the blocking pool and awaits its result.
template <class Job>
auto run_store_job(const CardDavState& state, Job job) {
  return platform::run_blocking(
      state.blocking,
      [store = state.store, job = std::move(job)]() mutable { return job(*store); });
}

// A large answer may hold every contact of the book; a small one holds a few.
enum class AnswerSize { Small, Large };

// The right to build a large answer, held from before its rows are read until it is written;
// nothing for a small answer.
using BuildSlot = std::optional<AnswerBudget::Slot>;

// Waits until the budget lets a large answer be built; a small one goes at once.
inline boost::asio::awaitable<BuildSlot> build_slot_for(const CardDavState& state,
                                                        AnswerSize size) {
  if (size == AnswerSize::Small || !state.budget) co_return std::nullopt;
  auto waiting = state.budget->build_slot();
  co_return co_await std::move(waiting);
}

// Runs `read(store)` as a store job, then `write(rows)` on the answer pool after the store
// lock is released, and awaits what `write` returns: writers of the store never wait for an
// answer to be written, and store jobs never queue behind one. `slot` is given back once the
// answer is written.
template <class Read, class Write>
auto read_then_write(const CardDavState& state, BuildSlot slot, Read read, Write write)
    -> boost::asio::awaitable<
        std::invoke_result_t<Write&, std::invoke_result_t<Read&, db::ContactStore&>>> {
  auto reading = run_store_job(state, std::move(read));
  auto rows = co_await std::move(reading);
  auto writing =
      platform::run_blocking(state.answers ? *state.answers : state.blocking,
                             [&state, rows = std::move(rows), write = std::move(write)]() mutable {
                               if (state.rows_read_hook) state.rows_read_hook();
                               return write(std::move(rows));
                             });
  auto answer = co_await std::move(writing);
  slot.reset();
  co_return answer;
}

}  // namespace kinroll::carddav
