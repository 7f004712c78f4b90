#pragma once
// What every CardDAV connection and request shares: the access token, the store, the pool
// on which store jobs run, the memory trimmer, the budgets of answer and body bytes, the bounds
// of a connection's steps and the ETags served. Created once at start-up and never modified
// afterwards (the ETags served keep their own lock).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "carddav/answer_budget.hpp"
#include "carddav/body_budget.hpp"
#include "carddav/connection_bounds.hpp"
#include "carddav/served_tags.hpp"
#include "db/contact_store.hpp"
#include "platform/executors.hpp"
#include "platform/memory_trim.hpp"
#include "platform/work_count.hpp"

namespace kinroll::carddav {

struct CardDavState {
  std::string token;
  db::StoreHandle store;
  boost::asio::thread_pool& blocking;
  // The daemon's one memory trimmer, shared with the D-Bus side; asked after big answers.
  std::shared_ptr<platform::MemoryTrimmer> trimmer{};
  // Called once every row of a long answer is read, its blocks written and its readers free
  // again, before the answer is made from them; tests use it to act in between.
  std::function<void()> rows_read_hook{};
  // Called for every request that carries the right token (on the connection's thread).
  std::function<void()> authorized_hook{};
  // Where long answers are read and written, in parts side by side; without it, on the
  // blocking pool one part after another.
  boost::asio::thread_pool* answers = nullptr;
  // Answers built but not yet sent; none is kept back when unset.
  std::shared_ptr<AnswerBudget> budget{};
  // The book takes PUT and DELETE; without it, it is read-only and refuses them.
  bool writable = false;
  // Called after every write with the contact written and the kind of change ("added",
  // "updated" or "deleted"), on the connection's thread.
  std::function<void(std::int64_t contact_id, std::string_view kind)> changed_hook{};
  // Counts each request from its header until its answer is sent, for a shutdown to let it
  // finish; none is counted when unset.
  std::shared_ptr<platform::WorkCount> in_progress{};
  // Request bodies being read; none is kept back when unset.
  std::shared_ptr<BodyBudget> bodies{};
  // How long a connection may take over each step of a request.
  ConnectionBounds bounds{};
  // The ETags of the contacts served, kept from one answer to the next; every vCard is written
  // and hashed anew when unset.
  std::shared_ptr<ServedTags> tags{};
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

}  // namespace kinroll::carddav
