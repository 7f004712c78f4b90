// ApplyBatch against honest floors, its scaling and the daemon's memory, each on the daemon with
// a fresh home on a private bus with a desktop session's limits:
//   - one call of 10,000 insert_raw operations, each followed by three add_data operations (name,
//     phone, e-mail) that refer back to it, against the sum of two floors measured in the same
//     run: the same message sent by the same client to a plain sd-bus service that only reads it
//     (the transfer), and the same final rows written by this process with plain prepared sqlite3
//     statements in one transaction (the SQLite work). Trials alternate the order; medians are
//     compared, and the daemon's rows are checked against the SQLite floor's;
//   - the same call with 100,000 contacts against the 10,000 one;
//   - the daemon's resident memory: idle, at its peak during the big call (the high-water mark
//     is reset just before), and a second after each big job: that call, a listing of the
//     100,000 contacts, ten 10,000-contact batches in a row, four concurrent big batches.

#include <SQLiteCpp/Database.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bench_figures.hpp"
#include "daemon_calls.hpp"
#include "desktop_session.hpp"
#include "sqlite_floor.hpp"
#include "transfer_floor.hpp"
#include "workload.hpp"

using namespace kinroll::bench;
using kinroll::testing::load_average;
using kinroll::testing::median;

namespace {

constexpr int kContacts = 10000;
constexpr int kTrials = 5;
constexpr int kBigContacts = 100000;
constexpr int kBatchesInARow = 10;
constexpr int kConcurrentBatches = 4;
constexpr int kConcurrentContacts = 62500;  // 250,000 operations each
constexpr double kMiB = 1024.0 * 1024.0;

constexpr std::size_t ops_of(int contacts) {
  return static_cast<std::size_t>(contacts) * kOpsPerContact;
}

void settle() {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// ---- ApplyBatch of 10,000 contacts against its two floors ----

struct Trial {
  double daemon_ms = 0;
  double transfer_ms = 0;
  double sqlite_ms = 0;
  double peak_mib = 0;
};

double timed_transfer(kinroll::testing::BusClient& client, const TransferFloor& floor,
                      const kinroll::platform::MessagePtr& call, std::size_t ops) {
  const auto begin = Clock::now();
  const auto reply = client.call(call, std::chrono::minutes(10));
  const double ms = millis_since(begin);
  if (!reply.ok()) fail("the transfer floor failed: " + reply.error_message);
  if (floor.last().ops != ops) fail("the transfer floor read too few operations");
  return ms;
}

Trial run_trial(const std::vector<Person>& all, bool floors_first) {
  DesktopSession session;
  TransferFloor transfer(session.address());
  auto& client = session.client();
  const pid_t daemon = session.daemon_pid();
  const auto batch = batch_call(session, client, all);
  const auto take = transfer.new_call(client, all);
  settle();

  Trial trial;
  SqliteFloorTrial sqlite;
  const auto floors = [&] {
    sqlite = run_sqlite_floor(all);
    trial.transfer_ms = timed_transfer(client, transfer, take, ops_of(kContacts));
  };
  const auto daemon_call = [&] {
    reset_peak(daemon);
    trial.daemon_ms = timed_batch(client, batch, ops_of(kContacts));
    trial.peak_mib = peak_rss_mib(daemon);
  };
  if (floors_first) {
    floors();
    daemon_call();
  } else {
    daemon_call();
    floors();
  }
  trial.sqlite_ms = sqlite.write_ms;
  SQLite::Database written(session.db_path().string(), SQLite::OPEN_READONLY);
  require_same_rows(content_of(written), sqlite.rows);
  return trial;
}

// ---- one batch of 100,000 contacts, then the list of them ----

struct Big {
  double idle_mib = 0;
  double message_mib = 0;
  double transfer_ms = 0;
  double batch_ms = 0;
  double peak_mib = 0;
  double after_batch_mib = 0;
  Listing listing;
  double after_list_mib = 0;
};

Big run_big() {
  const auto all = people(kBigContacts);
  DesktopSession session;
  TransferFloor transfer(session.address());
  auto& client = session.client();
  const pid_t daemon = session.daemon_pid();
  Big big;
  big.idle_mib = settled_rss_mib(daemon);

  // The floor's pass over the message also gives its size.
  big.transfer_ms =
      timed_transfer(client, transfer, transfer.new_call(client, all), ops_of(kBigContacts));
  big.message_mib = static_cast<double>(transfer.last().body_bytes) / kMiB;

  auto batch = batch_call(session, client, all);
  reset_peak(daemon);
  big.batch_ms = timed_batch(client, batch, ops_of(kBigContacts));
  big.peak_mib = peak_rss_mib(daemon);
  batch.reset();
  big.after_batch_mib = settled_rss_mib(daemon);

  big.listing = list_all(session);
  if (big.listing.contacts != static_cast<std::size_t>(kBigContacts)) {
    fail("QueryContactsFull listed " + std::to_string(big.listing.contacts) + " contacts");
  }
  big.after_list_mib = settled_rss_mib(daemon);
  return big;
}

// ---- ten batches of 10,000 contacts in a row ----

struct InARow {
  double idle_mib = 0;
  std::vector<double> batch_ms;
  double after_mib = 0;
};

InARow run_in_a_row(const std::vector<Person>& all) {
  DesktopSession session;
  const pid_t daemon = session.daemon_pid();
  InARow row;
  row.idle_mib = settled_rss_mib(daemon);
  for (int i = 0; i < kBatchesInARow; ++i) {
    const auto batch = batch_call(session, session.client(), all);
    row.batch_ms.push_back(timed_batch(session.client(), batch, ops_of(kContacts)));
  }
  row.after_mib = settled_rss_mib(daemon);
  return row;
}

// ---- four big batches at once, each from a client of its own ----

struct Concurrent {
  double idle_mib = 0;
  double wall_ms = 0;
  double peak_mib = 0;
  double after_mib = 0;
};

Concurrent run_concurrent() {
  const auto all = people(kConcurrentContacts);
  DesktopSession session;
  const pid_t daemon = session.daemon_pid();
  Concurrent result;
  result.idle_mib = settled_rss_mib(daemon);

  std::barrier ready(kConcurrentBatches + 1);
  std::vector<std::thread> clients;
  for (int c = 0; c < kConcurrentBatches; ++c) {
    clients.emplace_back([&] {
      kinroll::testing::BusClient client(session.address());
      const auto batch = batch_call(session, client, all);
      ready.arrive_and_wait();  // built
      ready.arrive_and_wait();  // released
      timed_batch(client, batch, ops_of(kConcurrentContacts));
    });
  }
  ready.arrive_and_wait();
  reset_peak(daemon);
  const auto begin = Clock::now();
  ready.arrive_and_wait();
  for (auto& client : clients) client.join();
  result.wall_ms = millis_since(begin);
  result.peak_mib = peak_rss_mib(daemon);
  result.after_mib = settled_rss_mib(daemon);
  return result;
}

const char* verdict(bool met) {
  return met ? "met" : "MISSED";
}

}  // namespace

int main() {
  std::printf("bench_batch: %u CPUs online, load average %s\n",
              static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN)), load_average().c_str());
  std::fflush(stdout);
  const auto all = people(kContacts);

  std::vector<double> daemon_ms, transfer_ms, sqlite_ms, sums, peaks;
  for (int t = 0; t < kTrials; ++t) {
    const auto trial = run_trial(all, t % 2 == 0);
    std::printf(
        "  trial %d: ApplyBatch %7.1f ms   transfer floor %7.1f ms   SQLite floor %7.1f ms   "
        "daemon peak RSS %.1f MiB\n",
        t + 1, trial.daemon_ms, trial.transfer_ms, trial.sqlite_ms, trial.peak_mib);
    std::fflush(stdout);
    daemon_ms.push_back(trial.daemon_ms);
    transfer_ms.push_back(trial.transfer_ms);
    sqlite_ms.push_back(trial.sqlite_ms);
    sums.push_back(trial.transfer_ms + trial.sqlite_ms);
    peaks.push_back(trial.peak_mib);
  }
  const auto big = run_big();
  std::printf("  100,000-contact batch and list done, load average %s\n", load_average().c_str());
  std::fflush(stdout);
  const auto row = run_in_a_row(all);
  const auto concurrent = run_concurrent();

  const double call = median(daemon_ms);
  const double floor_sum = median(sums);
  std::printf(
      "\nApplyBatch of %d x (insert_raw + 3 add_data) = %zu operations, median of %d "
      "trials, fresh home each\n",
      kContacts, ops_of(kContacts), kTrials);
  std::printf("  ApplyBatch                  %8.1f ms\n", call);
  std::printf(
      "  transfer floor              %8.1f ms  (the same message, same client, to a plain "
      "sd-bus service that reads all of it)\n",
      median(transfer_ms));
  std::printf(
      "  SQLite floor                %8.1f ms  (the same final rows, plain sqlite3 "
      "statements, one transaction)\n",
      median(sqlite_ms));
  std::printf("  floor sum                   %8.1f ms  (median of the per-trial sums)\n",
              floor_sum);
  std::printf("  ratio to the floor sum      %8.2f     (goal <= 1.3: %s)\n", call / floor_sum,
              verdict(call / floor_sum <= 1.3));
  std::printf("  daemon peak RSS             %8.1f MiB (highest of %d calls; no goal set)\n",
              *std::max_element(peaks.begin(), peaks.end()), kTrials);
  std::printf("  rows match the SQLite floor's  yes\n");

  std::printf("\nScaling: ApplyBatch of %d contacts (%zu operations) on a fresh home\n",
              kBigContacts, ops_of(kBigContacts));
  std::printf("  ApplyBatch 100k x 4         %8.1f ms\n", big.batch_ms);
  std::printf("  ApplyBatch 10k x 4          %8.1f ms  (the median above)\n", call);
  std::printf("  ratio                       %8.2f     (goal <= 11: %s)\n", big.batch_ms / call,
              verdict(big.batch_ms / call <= 11));
  std::printf(
      "  transfer floor 100k x 4     %8.1f ms  (for reference: %.2f times its 10k figure)\n",
      big.transfer_ms, big.transfer_ms / median(transfer_ms));

  const auto back = [](const char* label, double after, double idle) {
    std::printf("  %-27s %8.1f MiB (goal <= idle %.1f + 16 = %.1f: %s)\n", label, after, idle,
                idle + 16, verdict(after <= idle + 16));
  };
  std::printf("\nDaemon resident memory (VmRSS; peaks are VmHWM reset just before the call)\n");
  std::printf("  100k batch: message body    %8.1f MiB\n", big.message_mib);
  std::printf("  idle                        %8.1f MiB\n", big.idle_mib);
  std::printf("  peak during the batch       %8.1f MiB (goal <= message %.1f + 64 = %.1f: %s)\n",
              big.peak_mib, big.message_mib, big.message_mib + 64,
              verdict(big.peak_mib <= big.message_mib + 64));
  back("1 s after the batch", big.after_batch_mib, big.idle_mib);
  std::printf("  QueryContactsFull(\"\")      %8.1f ms  over %zu contacts\n", big.listing.ms,
              big.listing.contacts);
  back("1 s after the list", big.after_list_mib, big.idle_mib);
  std::printf("  %d batches of 10k x 4 in a row on a fresh home (median call %.1f ms)\n",
              kBatchesInARow, median(row.batch_ms));
  std::printf("  calls (ms)                 ");
  for (const double ms : row.batch_ms) std::printf(" %.0f", ms);
  std::printf("\n");
  std::printf("  idle                        %8.1f MiB\n", row.idle_mib);
  back("1 s after the last batch", row.after_mib, row.idle_mib);
  std::printf("  %d concurrent batches of %zu operations, each from its own client, fresh home\n",
              kConcurrentBatches, ops_of(kConcurrentContacts));
  std::printf("  wall time                   %8.1f ms\n", concurrent.wall_ms);
  std::printf("  idle                        %8.1f MiB\n", concurrent.idle_mib);
  std::printf("  peak while they ran         %8.1f MiB (no goal set)\n", concurrent.peak_mib);
  back("1 s after the last reply", concurrent.after_mib, concurrent.idle_mib);
  std::printf("load average at the end %s\n", load_average().c_str());
  return 0;
}
