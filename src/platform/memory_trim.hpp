#pragma once
// Handing memory back to the system after a big job. The C library keeps what a job freed in
// its per-thread arenas, and SQLite keeps its page cache, so without this a daemon that once
// took a big batch or listed a big address book holds that memory for the rest of its life.

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace kinroll::platform {

class MemoryTrimmer : public std::enable_shared_from_this<MemoryTrimmer> {
 public:
  // A job that took at least this long counts as big.
  static constexpr std::chrono::milliseconds kBigJob{50};
  // Long enough for a big reply to have been written and freed, and for the next request of a
  // client working through a big book to come: trimming between two such requests handed back
  // the page caches and arenas the next one filled again, which doubled its time at 50,000
  // contacts.
  static constexpr std::chrono::milliseconds kSettle{2000};

  // `release_caches` runs on `pool` before the C library's arenas are trimmed.
  static std::shared_ptr<MemoryTrimmer> create(boost::asio::thread_pool& pool,
                                               std::function<void()> release_caches);

  struct Key {  // only create() makes one, so the trimmer is always shared
   private:
    friend class MemoryTrimmer;
    Key() = default;
  };
  MemoryTrimmer(Key, boost::asio::thread_pool& pool, std::function<void()> release_caches);

  // A big job has just ended: trim once no big job has ended for kSettle. Calls close together
  // share one trim, and a run of big jobs is trimmed after its last one: memory handed back
  // between them would only be faulted in again by the next. Never throws: a trim that cannot
  // be arranged is simply skipped.
  void after_big_job() noexcept;

 private:
  void wait_for_settle();
  void trim() const;

  boost::asio::strand<boost::asio::thread_pool::executor_type> strand_;
  boost::asio::steady_timer timer_;
  std::function<void()> release_caches_;
  bool pending_ = false;                           // on the strand only
  std::chrono::steady_clock::time_point settled_;  // on the strand only: when to trim
};

// Sets up the C library's allocator for a daemon whose big jobs come again and again: blocks of
// up to kReusedBlock come from its arenas instead of fresh mappings of their own, and what is
// freed stays there until the trimmer hands it back (or more than kKeptFree is free at the top
// of an arena). A fresh mapping costs a page fault for every page as it is first written,
// which made it the largest cost of listing a whole book; reused arena memory costs none.
inline constexpr std::size_t kReusedBlock = std::size_t{32} << 20;  // the most glibc allows
// As much as the answers waiting to be sent may hold: an answer of a whole book of 100,000
// contacts frees some 50 MiB in each arena that wrote it, which a lower bound handed back at
// once for the next answer to fault in again.
inline constexpr std::size_t kKeptFree = std::size_t{256} << 20;
void reuse_freed_memory();

// A job in progress: when it ends (this goes out of scope) at least kBigJob after it began, it
// asks `trimmer` (if any) for a trim. Only big jobs leave much memory behind, and they are the
// slow ones.
class BigJobWatch {
 public:
  explicit BigJobWatch(std::shared_ptr<MemoryTrimmer> trimmer)
      : trimmer_(std::move(trimmer)), start_(std::chrono::steady_clock::now()) {}
  ~BigJobWatch() {
    if (trimmer_ && std::chrono::steady_clock::now() - start_ >= MemoryTrimmer::kBigJob) {
      trimmer_->after_big_job();
    }
  }
  BigJobWatch(const BigJobWatch&) = delete;
  BigJobWatch& operator=(const BigJobWatch&) = delete;

 private:
  std::shared_ptr<MemoryTrimmer> trimmer_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace kinroll::platform
