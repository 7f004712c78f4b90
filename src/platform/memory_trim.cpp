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
      self->settled_ = std::chrono::steady_clock::now() + kSettle;
      if (self->pending_) return;
      self->pending_ = true;
      self->wait_for_settle();
    });
  } catch (const std::exception&) {
    // Out of memory while asking to give memory back: nothing better to do.
  }
}

void MemoryTrimmer::wait_for_settle() {
  timer_.expires_at(settled_);
  timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
    if (!error && std::chrono::steady_clock::now() < self->settled_) {
      // A big job ended meanwhile.
      try {
        self->wait_for_settle();
        return;
      } catch (const std::exception&) {
        // Trim now rather than never.
      }
    }
    self->pending_ = false;
    if (!error) self->trim();
  });
}

void reuse_freed_memory() {
  // Refused only by an allocator other than glibc's (as under the sanitizers): nothing to set.
  if (mallopt(M_MMAP_THRESHOLD, static_cast<int>(kReusedBlock)) != 1 ||
      mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFree)) != 1) {
    logger(kLogMain)->debug("the allocator keeps its own thresholds");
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
