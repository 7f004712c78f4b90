#pragma once
// What every CardDAV connection and request shares: the access token, the store, the pool
// on which store jobs run, and the memory trimmer. Created once at start-up and never modified
// afterwards.

#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <string>
#include <utility>

#include "db/contact_store.hpp"
#include "platform/executors.hpp"
#include "platform/memory_trim.hpp"

namespace kinroll::carddav {

struct CardDavState {
  std::string token;
  db::StoreHandle store;
  boost::asio::thread_pool& blocking;
  // The daemon's one memory trimmer, shared with the D-Bus side; asked after big answers.
  std::shared_ptr<platform::MemoryTrimmer> trimmer;
};

using CardDavStateHandle = std::shared_ptr<const CardDavState>;

// Runs `job(store)` on the blocking pool and awaits its result.
template <class Job>
auto run_store_job(const CardDavState& state, Job job) {
  return platform::run_blocking(
      state.blocking,
      [store = state.store, job = std::move(job)]() mutable { return job(*store); });
}

}  // namespace kinroll::carddav
