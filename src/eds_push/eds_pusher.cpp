/*
 * Runs the detached pushes that make EDS refresh its address book. The hook from handle() spawns
 * run_detached on the connection's strand, which counts the push and awaits push_refresh. A push
 * first waits until pushes are released, then tries the cached target, and resolves a new one if
 * there is none or it failed. The hold flag and its timer belong to the strand, while the cached
 * target has a mutex and the counter is atomic.
 */
#include "eds_push/eds_pusher.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <utility>

#include "eds_push/eds_resolve.hpp"
#include "platform/error_chain.hpp"
#include "platform/logging.hpp"

namespace kinroll::eds_push {

namespace asio = boost::asio;

namespace {

// Gives the first message of the chain, or an empty string when the chain has none, since front()
// on an empty container is undefined.
std::string outermost_message(const std::exception_ptr& error) {
  const auto messages = platform::chain_messages(error);
  return messages.empty() ? std::string() : messages.front();
}

}  // namespace

std::shared_ptr<EdsPusher> EdsPusher::create(std::shared_ptr<platform::BusConnection> connection,
                                             std::string source_uid,
                                             std::chrono::milliseconds eds_call_timeout) {
  // make_shared needs a public constructor; the Private argument keeps other code from using it,
  // so pushers stay owned by a shared_ptr, which shared_from_this() relies on.
  return std::make_shared<EdsPusher>(Private(), std::move(connection), std::move(source_uid),
                                     eds_call_timeout);
}

// released_ takes its strand from connection_, which works because connection_ is declared earlier
// and so is initialised first. Its expiry is the largest time point, so in practice a wait on it
// ends only through cancel().
EdsPusher::EdsPusher(Private, std::shared_ptr<platform::BusConnection> connection,
                     std::string source_uid, std::chrono::milliseconds eds_call_timeout)
    : connection_(std::move(connection)),
      source_uid_(std::move(source_uid)),
      eds_call_timeout_(eds_call_timeout),
      released_(connection_->strand(), boost::asio::steady_timer::time_point::max()) {}

dbus::EdsPushHandle EdsPusher::handle() {
  return [self = shared_from_this()] { self->start_push(); };
}

void EdsPusher::start_push() noexcept {
  // Counted before the spawn, so running_pushes() includes the push as soon as the hook returns.
  // If the spawn throws, the handler takes the count back.
  ++running_;
  try {
    asio::co_spawn(connection_->strand(), run_detached(shared_from_this()), asio::detached);
  } catch (...) {
    // Only allocation can fail here; a push is best effort and the caller must not see it.
    --running_;
  }
}

asio::awaitable<void> EdsPusher::run_detached(std::shared_ptr<EdsPusher> self) {
  // The destructor lowers the count however the coroutine body ends, by return or by exception.
  struct Finished {
    EdsPusher& pusher;
    ~Finished() { --pusher.running_; }
  } finished{*self};
  auto pushing = push_refresh(self);
  co_await std::move(pushing);
}

void EdsPusher::release_pushes() noexcept {
  // The flag is cleared before the waits are cancelled, so a woken push finds it false and leaves
  // its loop. Later pushes skip the wait entirely.
  held_ = false;
  released_.cancel();
}

asio::awaitable<void> EdsPusher::until_released() {
  while (held_) {
    boost::system::error_code ignored;
    // cancel() completes the wait with an error; redirect_error stores it in a variable, where
    // plain use_awaitable would throw and end the push.
    co_await released_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

std::optional<AddressBookTarget> EdsPusher::cached_target() const {
  // The caller gets a copy, so it can use the target across a co_await without holding the lock.
  std::lock_guard lock(cache_mutex_);
  return cached_target_;
}

void EdsPusher::cache_target(AddressBookTarget target) {
  std::lock_guard lock(cache_mutex_);
  cached_target_ = std::move(target);
}

void EdsPusher::forget_target(const AddressBookTarget& failed) {
  std::lock_guard lock(cache_mutex_);
  // Pushes interleave at each co_await: if one fails on target A after another has cached B, the
  // comparison keeps B.
  if (cached_target_ == failed) cached_target_.reset();
}

asio::awaitable<void> push_refresh(std::shared_ptr<EdsPusher> pusher) {
  const auto log = platform::logger(platform::kLogEdsPush);
  try {
    auto releasing = pusher->until_released();
    co_await std::move(releasing);
    // Steps 1 and 2: through the cached target, if there is one.
    if (const auto cached = pusher->cached_target()) {
      // The exception is carried out of the handler because co_await is not allowed inside one,
      // and the resolve below has to be awaited.
      std::exception_ptr failure;
      try {
        auto refreshing = refresh_address_book(*pusher, *cached);
        co_await std::move(refreshing);
      } catch (...) {
        failure = std::current_exception();
      }
      if (!failure) {
        log->debug("EDS AddressBook.Refresh() OK at cached {} {}", cached->bus_name,
                   cached->object_path);
        co_return;
      }
      log->debug("EDS Refresh on cached {} failed ({}); re-resolving", cached->object_path,
                 outermost_message(failure));
      pusher->forget_target(*cached);
    }

    // Step 3: resolve.
    std::optional<AddressBookTarget> target;
    std::exception_ptr failure;
    try {
      auto resolving = resolve_address_book(*pusher);
      target = co_await std::move(resolving);
    } catch (...) {
      failure = std::current_exception();
    }
    // The push ends here without a retry. A failed cached target has been forgotten by now, so the
    // next push resolves again unless another has stored a target meanwhile.
    if (failure) {
      log->debug("EDS AddressBook resolve failed: {}", platform::chain_one_line(failure));
      co_return;
    }

    // Step 4: refresh through the resolved target; cache it when that works.
    try {
      // failure is still null at this point, since a failed resolve has returned, so the check
      // below sees only this refresh.
      auto refreshing = refresh_address_book(*pusher, *target);
      co_await std::move(refreshing);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      log->debug("EDS Refresh after resolve failed: {}", platform::chain_one_line(failure));
      co_return;
    }
    log->debug("EDS AddressBook.Refresh() OK at {} {}", target->bus_name, target->object_path);
    // The move comes after the log record, which still reads both strings of the target.
    pusher->cache_target(std::move(*target));
  } catch (...) {
    // Nothing above throws but allocation; a push never fails anything but itself.
  }
}

}  // namespace kinroll::eds_push
