// Soak of the release daemon. On a private bus, with a fresh home holding a starting book of
// --contacts contacts (default 1000), it runs for --seconds (default 600):
//   - 8 D-Bus writers, each on its own connection: single calls and, every fifth call, a batch;
//   - 8 D-Bus readers, each on its own connection, with every read method in turn;
//   - 50 CardDAV clients doing GET, addressbook-multiget and Depth 1 PROPFIND, 25 on kept-alive
//     connections and 25 asking for "Connection: close";
//   - a client that connects and sends nothing, and one that sends half a request.
// Every 10 s it prints the rate of each group of requests, the errors so far and the daemon's
// resident memory, open descriptors and threads. At the end it stops the daemon with SIGTERM
// and checks the database: every acknowledged write is in it, the change counter counts the
// committed calls and batches, and PRAGMA integrity_check is ok. Exits 1 when a check fails.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.hpp"
#include "carddav_fixture.hpp"
#include "checks.hpp"
#include "contact_fill.hpp"
#include "database_size.hpp"
#include "dav_client.hpp"
#include "dav_requests.hpp"
#include "dbus_reader.hpp"
#include "dbus_writer.hpp"
#include "final_checks.hpp"
#include "process_sampler.hpp"
#include "progress.hpp"
#include "service_fixture.hpp"
#include "settled_figures.hpp"
#include "stalled_clients.hpp"
#include "starting_book.hpp"
#include "tally.hpp"

namespace kinroll::soak {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kSampleEvery = std::chrono::seconds(1);
constexpr auto kLineEvery = std::chrono::seconds(10);
constexpr auto kDescriptorsBack = std::chrono::seconds(10);
constexpr auto kStopTimeout = std::chrono::seconds(30);

struct Options {
  long seconds = 600;
  long contacts = 1000;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(argv[++i], &end, 10);
    if (*end != '\0' || value < 1) return std::nullopt;
    if (name == "--seconds") {
      options.seconds = value;
    } else if (name == "--contacts") {
      options.contacts = value;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

ProcessSample sample_of(pid_t daemon) {
  const auto sample = sample_process(daemon);
  if (!sample) throw std::runtime_error("the daemon is gone");
  return *sample;
}

// A deep listing hands out every starting contact's CardDAV uid, which the readers ask for.
void hand_out_uids(const DavEndpoint& endpoint, std::size_t contacts) {
  testing::HttpConnection connection(endpoint.port);
  const auto answer = testing::exchange(
      connection, testing::DavRequests(endpoint.authorization).propfind_addressbook("1"));
  testing::check_multistatus(answer.response, {contacts + 1, 0, std::nullopt, {}},
                             "first PROPFIND Depth 1");
}

// What the daemon held over the run.
struct Figures {
  ProcessSample before;  // before the clients came
  SettledFigures settled;
  bool daemon_lived = true;
};

// Starts every client, samples the daemon every second and prints a line every ten seconds
// until the end, then stops the clients.
Figures run_clients(testing::ServiceHarness& harness, const DavEndpoint& endpoint,
                    const StartingBook& book, std::vector<WriteLedger>& ledgers, Tally& tally,
                    Progress& progress, std::chrono::seconds length) {
  const pid_t daemon = harness.daemon().pid();
  const auto& bus = harness.bus().address();
  Figures figures;
  figures.before = sample_of(daemon);
  std::printf("before the clients: rss %.1f MiB, fds %zu, threads %zu\n", figures.before.rss_mib,
              figures.before.fds, figures.before.threads);

  const auto start = Clock::now();
  const auto end = start + length;
  std::vector<std::jthread> clients;
  for (int w = 0; w < kWriters; ++w) {
    clients.emplace_back(
        [&, w](std::stop_token stop) { run_writer(w, bus, book, ledgers[w], tally, stop); });
  }
  for (int r = 0; r < kReaders; ++r) {
    clients.emplace_back([&, r](std::stop_token stop) { run_reader(r, bus, book, tally, stop); });
  }
  for (int c = 0; c < kDavClients; ++c) {
    clients.emplace_back([&, c](std::stop_token stop) {
      run_dav_client(c, c % 2 == 0, endpoint, book, tally, stop);
    });
  }
  clients.emplace_back([&](std::stop_token stop) { run_idle_client(endpoint, end, tally, stop); });
  clients.emplace_back(
      [&](std::stop_token stop) { run_half_request_client(endpoint, book, end, tally, stop); });

  auto next_line = start + kLineEvery;
  for (auto next = start + kSampleEvery;; next += kSampleEvery) {
    std::this_thread::sleep_until(std::min(next, end));
    harness.daemon().output();  // keeps the daemon's log pipe from filling up
    const auto now = Clock::now();
    const auto sample = sample_process(daemon);
    const auto database = database_mib(harness.db_path());
    if (sample) figures.settled.add(now - start, *sample, database);
    if (now >= next_line || now >= end || !sample) {
      progress.line(sample, database);
      next_line += kLineEvery;
    }
    if (!sample) {
      figures.daemon_lived = false;
      break;
    }
    if (now >= end) break;
  }
  for (auto& client : clients) client.request_stop();
  clients.clear();  // joins
  return figures;
}

void check_figures(const Figures& figures, pid_t daemon, std::uint64_t errors,
                   std::uint64_t requests, Checks& checks) {
  checks.check("the daemon ran throughout", figures.daemon_lived, "pid " + std::to_string(daemon));
  checks.check(
      "no errors", errors == 0,
      std::to_string(requests) + " requests as expected, " + std::to_string(errors) + " errors");
  figures.settled.check_flat(checks);
  // Every client has closed its connections: the daemon must have let go of them all.
  const auto deadline = Clock::now() + kDescriptorsBack;
  auto after = sample_process(daemon);
  while (after && after->fds > figures.before.fds && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    after = sample_process(daemon);
  }
  checks.check("descriptors back to their number before the clients came",
               after && after->fds <= figures.before.fds,
               std::to_string(figures.before.fds) + " before, " +
                   (after ? std::to_string(after->fds) : std::string("(daemon gone)")) +
                   " after the clients left");
  if (after) {
    std::printf(
        "      at rest after the clients left: rss %.1f MiB (%.1f MiB before they came), "
        "threads %zu\n",
        after->rss_mib, figures.before.rss_mib, after->threads);
  }
}

// What the daemon logged while the clients ran: anything at warning level or above.
void check_daemon_log(const std::string& log, Checks& checks) {
  std::size_t count = 0;
  std::string first;
  for (std::size_t at = 0; at < log.size();) {
    auto end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const auto line = log.substr(at, end - at);
    for (const char* level : {" warning ", " error ", " critical "}) {
      if (line.find(level) == std::string::npos) continue;
      if (count++ == 0) first = line;
      break;
    }
    at = end + 1;
  }
  checks.check("no warnings or errors in the daemon's log", count == 0,
               std::to_string(count) + " records" + (first.empty() ? "" : ", first: " + first));
}

int run(const Options& options) {
  std::printf(
      "bench_soak: %ld s, %ld starting contacts, %d D-Bus writers, %d D-Bus readers, %d "
      "CardDAV clients, 1 idle and 1 half-request client; %ld CPUs, load average %s\n",
      options.seconds, options.contacts, kWriters, kReaders, kDavClients,
      sysconf(_SC_NPROCESSORS_ONLN), testing::load_average().c_str());
  std::fflush(stdout);
  testing::ServiceHarness harness([&](const std::filesystem::path& home) {
    testing::fill_contacts(home, static_cast<int>(options.contacts));
  });
  const pid_t daemon = harness.daemon().pid();
  const testing::CardDavEndpoint listener(harness);
  const DavEndpoint endpoint{listener.port,
                             testing::basic_authorization("quorvel", listener.token)};
  hand_out_uids(endpoint, static_cast<std::size_t>(options.contacts));
  const auto book = read_starting_book(harness.db_path());

  Tally tally;
  std::vector<WriteLedger> ledgers(kWriters);
  Progress progress(tally);
  const auto log_start = harness.daemon().output().size();
  const auto figures = run_clients(harness, endpoint, book, ledgers, tally, progress,
                                   std::chrono::seconds(options.seconds));
  progress.totals();
  const auto counts = tally.snapshot();
  std::uint64_t requests = 0;
  for (const auto& [kind, count] : counts.requests) requests += count;

  Checks checks;
  check_figures(figures, daemon, counts.total_errors(), requests, checks);
  check_daemon_log(harness.daemon().output().substr(log_start), checks);
  // The daemon has no orderly shutdown: SIGTERM ends it at once, and what it committed must
  // be in the file all the same.
  harness.daemon().kill(SIGTERM);
  const auto status = harness.daemon().wait_exit(kStopTimeout);
  checks.check("the daemon ends on SIGTERM", status == 0 || status == 128 + SIGTERM,
               status ? "exit status " + std::to_string(*status) : std::string("still running"));
  check_database(harness.db_path(), book.counter, ledgers, checks);
  std::printf("%s; load average %s\n", checks.summary().c_str(), testing::load_average().c_str());
  return checks.passed() ? 0 : 1;
}

}  // namespace

}  // namespace kinroll::soak

int main(int argc, char** argv) {
  const auto options = kinroll::soak::parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: %s [--seconds N] [--contacts N]\n", argv[0]);
    return 2;
  }
  try {
    return kinroll::soak::run(*options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_soak: %s\n", e.what());
    return 1;
  }
}
