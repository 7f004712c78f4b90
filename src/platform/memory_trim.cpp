#include "platform/memory_trim.hpp"

#include <malloc.h>

#include <boost/asio/post.hpp>

#include "platform/logging.hpp"

namespace kinroll::platform {

namespace asio = boost::asio;

std::shared_ptr<MemoryTrimmer> MemoryTrimmer::create(asio::thread_pool& pool,
                                                     std::function<void()> release_caches) {
  return std::make_shared<MemoryTrimmer>(Key{}, pool, std::move(release_caches));
}

MemoryTrimmer::MemoryTrimmer(Key, asio::thread_pool& pool, std::function<void()> release_caches)
    : strand_(asio::make_strand(pool)),
      timer_(strand_),
      release_caches_(std::move(release_caches)) {}

void MemoryTrimmer::after_big_job() noexcept {
  try {
    asio::post(strand_, [self = shared_from_this()] {
      if (self->pending_) return;
      self->pending_ = true;
      self->timer_.expires_after(kSettle);
      self->timer_.async_wait([self](const boost::system::error_code& error) {
        self->pending_ = false;
        if (!error) self->trim();
      });
    });
  } catch (const std::exception&) {
    // Out of memory while asking to give memory back: nothing better to do.
  }
}

void MemoryTrimmer::trim() const {
  try {
    release_caches_();
  } catch (const std::exception& error) {
    logger(kLogMain)->debug("releasing caches failed: {}", error.what());
  }
  malloc_trim(0);
}

}  // namespace kinroll::platform
