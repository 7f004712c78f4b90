// Figures of the CardDAV server for 5,000 contacts (and, with --large, 50,000 and 100,000),
// each size on a daemon of its own with a fresh home, filled through ApplyBatch on a private
// bus:
//   - GET of one contact, and GET throughput over 8 kept-alive connections;
//   - PROPFIND of the address book, multiget, sync-collection and addressbook-query, all
//     over one kept-alive connection, their trials interleaved round by round;
//   - load_snapshot and changes_since(0) in this process, on copies of the daemon's database
//     taken before any CardDAV request (never served) and after the first one (served).
//   - the peak resident memory of the daemon per request kind, during the rounds, and above the
//     daemon at rest for one request of each kind;
//   - listings of every ETag (PROPFIND Depth 1, sync-collection without vCards) on daemons
//     started on the served book: the first one after a start and those after it, and the
//     memory they leave behind;
//   - the floor of each answer, taken in the same rounds: plain sqlite3 reading the same rows
//     (a data scan in rowid order grouped in memory, and an index walk) plus SHA-256 of the
//     same vCards, and each request's time against it;
//   - the round trip of a D-Bus write (ApplyBatch of one contact) made while a multiget of
//     every contact is answered;
//   - with --load instead, only the round trip of GetRawContact while 60 clients each ask for
//     every contact of 20,000, one multiget after another; then the daemon's memory while 100
//     clients ask for all of them and never read the answer;
//   - with --photos instead, only the answers about contacts with large photos (photos.hpp).
// Every answer is checked (status, number of contacts, vCards, sync token) before its time
// counts. Targets are given for 5,000 contacts; at 50,000 a linear growth is allowed.
// Beside each wall-clock median stands the median CPU time the work took (all threads of the
// daemon for requests, this thread for in-process work), which a busy machine inflates less.

#include <SQLiteCpp/Database.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "answer_memory.hpp"
#include "bench_figures.hpp"
#include "carddav/contact_blocks.hpp"
#include "carddav/snapshot.hpp"
#include "carddav_fixture.hpp"
#include "dav_requests.hpp"
#include "db/contact_store.hpp"
#include "db/schema.hpp"
#include "fill.hpp"
#include "floor.hpp"
#include "listings_after_start.hpp"
#include "photos.hpp"
#include "service_fixture.hpp"
#include "temp_dir.hpp"
#include "writes_during.hpp"

namespace kinroll::bench_carddav {

using testing::check_multistatus;
using testing::check_vcard;
using testing::DavRequests;
using testing::Expected;
using testing::sync_token_in;
using testing::uids_in;

namespace {

using testing::load_average;
using testing::median;
using Clock = std::chrono::steady_clock;

struct Plan {
  int contacts;
  int rounds;        // of the interleaved HTTP trials
  int store_trials;  // of each in-process figure
  int starts;        // of daemons on the served book, for the listings after a start
};
constexpr Plan kSmall = {5000, 21, 9, 6};
constexpr Plan kLarge[] = {{50000, 7, 5, 4}, {100000, 3, 3, 4}};
constexpr int kTargetSize = 5000;
constexpr int kLoadContacts = 20000;
constexpr int kLoadClients = 60;
constexpr int kUnreadClients = 100;

constexpr int kGetRequests = 2000;
constexpr int kConnections = 8;
constexpr int kThroughputWindows = 3;
constexpr auto kThroughputWindow = std::chrono::seconds(1);

double millis(Clock::duration elapsed) {
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

// CPU time used so far by all threads of process `pid`, in milliseconds.
double process_cpu_ms(pid_t pid) {
  double nanoseconds = 0;
  const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream schedstat(task.path() / "schedstat");
    double on_cpu = 0;
    if (schedstat >> on_cpu) nanoseconds += on_cpu;
  }
  return nanoseconds / 1e6;
}

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Wall-clock and CPU time of one piece of work.
struct Cost {
  double wall_ms = 0;
  double cpu_ms = 0;
};

// Medians of a series of costs.
struct Costs {
  std::vector<double> wall_ms, cpu_ms;
  void add(const Cost& cost) {
    wall_ms.push_back(cost.wall_ms);
    cpu_ms.push_back(cost.cpu_ms);
  }
  std::size_t size() const { return wall_ms.size(); }
};

template <class Work>
Cost in_this_thread(Work&& work) {
  const double cpu = thread_cpu_ms();
  const auto begin = Clock::now();
  work();
  return {millis(Clock::now() - begin), thread_cpu_ms() - cpu};
}

// Prints one line per figure and keeps the figures to show how they grow with the size.
class Report {
 public:
  // Medians of `costs`; `target` is the bound for kTargetSize contacts, other sizes get it
  // scaled linearly.
  void timing(const std::string& name, int size, const Costs& costs,
              std::optional<double> target = std::nullopt) {
    print(name, size, median(costs.wall_ms), "ms", median(costs.cpu_ms), costs.size(), target);
  }
  void rate(const std::string& name, int size, double per_second, double cpu_ms_each,
            std::size_t trials) {
    print(name, size, per_second, "req/s", cpu_ms_each, trials, std::nullopt);
  }

  void growth(int from, int to) const {
    std::printf("growth from %d to %d contacts (linear: %.1fx)     wall      cpu\n", from, to,
                static_cast<double>(to) / from);
    for (const auto& name : order_) {
      const auto& sizes = values_.at(name);
      if (!sizes.count(from) || !sizes.count(to)) continue;
      const auto [wall_from, cpu_from] = sizes.at(from);
      const auto [wall_to, cpu_to] = sizes.at(to);
      std::printf("  %-40s %7.2fx %7.2fx\n", name.c_str(), wall_to / wall_from, cpu_to / cpu_from);
    }
  }

 private:
  void print(const std::string& name, int size, double value, const char* unit, double cpu_ms,
             std::size_t trials, std::optional<double> target) {
    std::string bound = "(no target)";
    if (target) {
      char text[64];
      std::snprintf(text, sizeof text, "target <= %g %s%s", *target * size / kTargetSize, unit,
                    size == kTargetSize ? "" : " (linear)");
      bound = text;
    }
    std::printf("  %-40s %6d %11.3f %-5s %10.3f ms  n=%-5zu %s\n", name.c_str(), size, value, unit,
                cpu_ms, trials, bound.c_str());
    std::fflush(stdout);
    if (values_.find(name) == values_.end()) order_.push_back(name);
    values_[name][size] = {value, cpu_ms};
  }

  std::vector<std::string> order_;
  std::map<std::string, std::map<int, std::pair<double, double>>> values_;  // wall, cpu
};

std::size_t live_uid_count(const std::filesystem::path& db_file) {
  SQLite::Database db(db_file.string(), SQLite::OPEN_READONLY);
  return static_cast<std::size_t>(
      db.execAndGet("SELECT count(*) FROM raw_contacts WHERE carddav_uid IS NOT NULL").getInt64());
}

// A consistent copy of the running daemon's database, read through SQLite's backup.
void save_copy(const testing::ServiceHarness& harness, const std::filesystem::path& to) {
  harness.open_db()->backup(to.c_str(), SQLite::Database::Save);
}

// ---- HTTP ----

// One kind of request, timed over kept-alive requests on one connection.
struct Probe {
  std::string name;
  std::optional<double> target_ms;
  int per_round;
  std::function<std::string()> next_request;
  std::function<void(const testing::HttpResponse&)> check;
  Costs costs;
  double peak_mib = 0;  // the daemon's highest resident memory while answering one
};

struct Served {
  std::vector<std::string> uids;
  std::vector<std::string> get_requests;  // one per uid
  std::string token;
};

std::vector<Probe> make_probes(const DavRequests& requests, const Served& served,
                               std::mt19937& random, int rounds) {
  const auto n = served.uids.size();
  auto pick = [&served, &random] {
    return std::uniform_int_distribution<std::size_t>(0, served.uids.size() - 1)(random);
  };
  auto multistatus = [](Expected expected, const char* what) {
    return
        [expected, what](const testing::HttpResponse& r) { check_multistatus(r, expected, what); };
  };
  const auto all = std::make_shared<std::string>(requests.multiget(served.uids));
  const std::string current_property = "<D:sync-token>" + served.token + "</D:sync-token>";

  std::vector<Probe> probes;
  probes.push_back({"GET one contact",
                    0.25,
                    (kGetRequests + rounds - 1) / rounds,
                    [&served, pick] { return served.get_requests[pick()]; },
                    check_vcard,
                    {}});
  probes.push_back({"PROPFIND /addressbook/main/ Depth 0",
                    0.5,
                    20,
                    [&requests] { return requests.propfind_addressbook("0"); },
                    multistatus({1, 0, std::nullopt, current_property}, "PROPFIND Depth 0"),
                    {}});
  probes.push_back({"PROPFIND /addressbook/main/ Depth 1",
                    4,
                    1,
                    [&requests] { return requests.propfind_addressbook("1"); },
                    multistatus({n + 1, 0, std::nullopt, current_property}, "PROPFIND Depth 1"),
                    {}});
  probes.push_back({"multiget 100 hrefs",
                    1,
                    5,
                    [&requests, &served, &random] {
                      std::vector<std::string> some;
                      std::sample(served.uids.begin(), served.uids.end(), std::back_inserter(some),
                                  100, random);
                      return requests.multiget(some);
                    },
                    multistatus({100, 100, std::nullopt, {}}, "multiget 100"),
                    {}});
  probes.push_back({"multiget all hrefs",
                    35,
                    1,
                    [all] { return *all; },
                    multistatus({n, n, std::nullopt, {}}, "multiget all"),
                    {}});
  probes.push_back({"sync-collection from empty token",
                    16,
                    1,
                    [&requests] { return requests.sync("", true); },
                    multistatus({n, n, served.token, {}}, "sync from empty"),
                    {}});
  probes.push_back({"sync-collection from empty token, no vCards",
                    4,
                    1,
                    [&requests] { return requests.sync("", false); },
                    multistatus({n, 0, served.token, {}}, "sync from empty, no vCards"),
                    {}});
  probes.push_back({"sync-collection from current token",
                    0.5,
                    20,
                    [&requests, &served] { return requests.sync(served.token, true); },
                    multistatus({0, 0, served.token, {}}, "sync from current"),
                    {}});
  probes.push_back({"addressbook-query",
                    std::nullopt,
                    1,
                    [&requests] { return requests.query(); },
                    multistatus({n, n, std::nullopt, {}}, "addressbook-query"),
                    {}});
  return probes;
}

// One request; its wall time as the client sees it and the CPU time the daemon spent.
Cost exchange_with(pid_t daemon, testing::HttpConnection& connection, const std::string& request,
                   const std::function<void(const testing::HttpResponse&)>& check) {
  const double cpu = process_cpu_ms(daemon);
  const auto timed = testing::exchange(connection, request);
  const Cost cost{timed.ms, process_cpu_ms(daemon) - cpu};
  check(timed.response);
  return cost;
}

// Runs every probe `per_round` times per round, then `between()`, round after round, so that a
// slow spell of the machine spreads over all of them.
void run_rounds(pid_t daemon, testing::HttpConnection& connection, std::vector<Probe>& probes,
                int rounds, const std::function<void()>& between) {
  for (int round = 0; round < rounds; ++round) {
    for (auto& probe : probes) {
      for (int i = 0; i < probe.per_round; ++i) {
        const auto request = probe.next_request();
        testing::reset_peak_rss(daemon);
        probe.costs.add(exchange_with(daemon, connection, request, probe.check));
        probe.peak_mib =
            std::max(probe.peak_mib, testing::process_status_mib(daemon, "VmHWM").value_or(0));
      }
    }
    between();
  }
}

// The floors of the answers, timed in this process between the rounds of requests.
struct Floors {
  Costs rows_scan, rows_index, hash_all, some;  // `some`: 100 contacts' rows and hashes
};

void floor_round(Floor& floor, std::span<const std::int64_t> ids,
                 std::span<const std::size_t> indexes, Floors& floors) {
  const auto n = floor.size();
  const auto require = [](std::size_t got, std::size_t want, const char* what) {
    if (got != want) throw std::runtime_error(std::string(what) + " read too few contacts");
  };
  floors.rows_scan.add(in_this_thread([&] { require(floor.rows_by_scan(), n, "floor scan"); }));
  floors.rows_index.add(
      in_this_thread([&] { require(floor.rows_by_index(), n, "floor index walk"); }));
  std::size_t sink = 0;
  floors.hash_all.add(in_this_thread([&] { sink += floor.hash_all(); }));
  floors.some.add(in_this_thread([&] {
    require(floor.rows_of(ids), ids.size(), "floor of 100");
    sink += floor.hash_some(indexes);
  }));
  if (sink == 0) std::printf("  (no digest byte was set)\n");
}

// GetRawContact, one call every 20 ms for `window`, while `clients` connections each send a
// multiget of every contact, one after another; the round trip of every call.
std::vector<double> reads_under_load(testing::ServiceHarness& harness, std::uint16_t port,
                                     const std::string& multiget, std::size_t contacts,
                                     std::uint32_t raw_contact_id, int clients,
                                     std::chrono::seconds window) {
  std::atomic<bool> stop{false};
  std::vector<std::string> errors(static_cast<std::size_t>(clients));
  std::vector<double> latencies;
  {
    std::vector<std::jthread> load;
    for (int i = 0; i < clients; ++i) {
      load.emplace_back([&, i] {
        try {
          testing::HttpConnection connection(port);
          while (!stop.load()) {
            // Each waits its turn behind the others' answers.
            const auto timed = testing::exchange(connection, multiget, std::chrono::minutes(10));
            check_multistatus(timed.response, {contacts, contacts, std::nullopt, {}},
                              "multiget under load");
          }
        } catch (const std::exception& e) {
          errors[static_cast<std::size_t>(i)] = e.what();
        }
      });
    }
    // The clients' first requests are under way before the first call.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto end = Clock::now() + window;
    while (Clock::now() < end) {
      const auto call = harness.new_call(
          "GetRawContact", [&](platform::MessageWriter& writer) { writer.append(raw_contact_id); });
      const auto begin = Clock::now();
      const auto reply = harness.client().call(call, std::chrono::minutes(1));
      latencies.push_back(millis(Clock::now() - begin));
      if (!reply.ok()) {
        stop = true;
        throw std::runtime_error("GetRawContact failed: " + testing::outcome(reply));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop = true;
  }
  for (const auto& error : errors) {
    if (!error.empty()) throw std::runtime_error("client under load: " + error);
  }
  return latencies;
}

// `load`: what went on meanwhile ("idle", "while ...").
void print_reads_under_load(std::vector<double> latencies, const std::string& load) {
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double share) {
    return latencies[std::min(
        latencies.size() - 1,
        static_cast<std::size_t>(share * static_cast<double>(latencies.size())))];
  };
  std::printf(
      "  GetRawContact %s: median %.3f ms, p99 %.3f ms, max %.3f ms, n=%zu  target p99 <= 100 ms "
      "at 20,000\n",
      load.c_str(), at(0.5), at(0.99), latencies.back(), latencies.size());
}

struct Rate {
  double per_second = 0;
  std::uint64_t requests = 0;
};

// GETs of random contacts from `connections` client threads for one window.
Rate throughput_window(std::vector<std::unique_ptr<testing::HttpConnection>>& connections,
                       const Served& served, unsigned seed) {
  std::atomic<bool> stop{false};
  std::vector<std::uint64_t> done(connections.size(), 0);
  std::vector<std::string> errors(connections.size());
  const auto begin = Clock::now();
  {
    std::vector<std::jthread> clients;
    for (std::size_t i = 0; i < connections.size(); ++i) {
      clients.emplace_back([&, i] {
        std::mt19937 random(seed + static_cast<unsigned>(i));
        std::uniform_int_distribution<std::size_t> pick(0, served.uids.size() - 1);
        try {
          while (!stop.load(std::memory_order_relaxed)) {
            const auto timed =
                testing::exchange(*connections[i], served.get_requests[pick(random)]);
            check_vcard(timed.response);
            ++done[i];
          }
        } catch (const std::exception& e) {
          errors[i] = e.what();
        }
      });
    }
    std::this_thread::sleep_for(kThroughputWindow);
    stop = true;
  }
  const double seconds = millis(Clock::now() - begin) / 1000;
  for (const auto& error : errors) {
    if (!error.empty()) throw std::runtime_error("throughput client: " + error);
  }
  Rate rate;
  for (const auto count : done) rate.requests += count;
  rate.per_second = static_cast<double>(rate.requests) / seconds;
  return rate;
}

void measure_throughput(pid_t daemon, std::uint16_t port, const Served& served, int size,
                        Report& report) {
  std::vector<std::unique_ptr<testing::HttpConnection>> connections;
  for (int i = 0; i < kConnections; ++i) {
    connections.push_back(std::make_unique<testing::HttpConnection>(port));
  }
  std::vector<double> rates, cpu_each;
  for (int window = 0; window < kThroughputWindows; ++window) {
    const double cpu = process_cpu_ms(daemon);
    const auto window_rate =
        throughput_window(connections, served, 1000u * static_cast<unsigned>(window));
    rates.push_back(window_rate.per_second);
    cpu_each.push_back((process_cpu_ms(daemon) - cpu) / static_cast<double>(window_rate.requests));
  }
  report.rate("GET throughput, 8 connections, 1 s each", size, median(rates), median(cpu_each),
              rates.size());
}

// The first sync-collection on a database never served: it hands out every uid.
Served first_sync(pid_t daemon, testing::HttpConnection& connection, const DavRequests& requests,
                  int size, Report& report) {
  const double cpu = process_cpu_ms(daemon);
  const auto timed = testing::exchange(connection, requests.sync("", false));
  Costs costs;
  costs.add({timed.ms, process_cpu_ms(daemon) - cpu});
  Served served;
  served.uids = uids_in(timed.response.body);
  const auto token = sync_token_in(timed.response.body);
  if (!token) throw std::runtime_error("first sync-collection: no sync token");
  served.token = *token;
  check_multistatus(timed.response, {static_cast<std::size_t>(size), 0, served.token, {}},
                    "first sync-collection");
  if (served.uids.size() != static_cast<std::size_t>(size)) {
    throw std::runtime_error("first sync-collection: unreadable contact hrefs");
  }
  report.timing("first sync-collection, no vCards", size, costs);
  served.get_requests.reserve(served.uids.size());
  for (const auto& uid : served.uids) served.get_requests.push_back(requests.get(uid));
  return served;
}

// ---- in this process ----

struct Copies {
  std::filesystem::path never_served;
  std::filesystem::path served;
};

// Steps through every row of `sql`, touching each column as its stored type; the row count.
std::size_t read_every_column(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("floor statement: ") + sqlite3_errmsg(db));
  }
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owner(statement, sqlite3_finalize);
  std::size_t rows = 0;
  std::size_t bytes = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    ++rows;
    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
      if (sqlite3_column_type(statement, column) == SQLITE_INTEGER) {
        bytes += static_cast<std::size_t>(sqlite3_column_int64(statement, column) & 1);
      } else if (sqlite3_column_blob(statement, column) != nullptr) {
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
      }
    }
  }
  if (bytes == 0) throw std::runtime_error("floor read nothing");
  return rows;
}

// Runs `work(store)` on a store over a fresh copy of `from`; only the work is timed.
template <class Work>
Cost on_fresh_copy(const std::filesystem::path& from, Work&& work) {
  testing::TempDir dir;
  const auto path = dir.path() / "contacts.db";
  std::filesystem::copy_file(from, path);
  db::ContactStore store(db::open_database(path));
  return in_this_thread([&] { work(store); });
}

void measure_store(const Copies& copies, const Plan& plan, Report& report) {
  const auto n = static_cast<std::size_t>(plan.contacts);
  const auto require_all = [n](std::size_t got, const char* what) {
    if (got != n) {
      throw std::runtime_error(std::string(what) + " gave " + std::to_string(got) +
                               " contacts, expected " + std::to_string(n));
    }
  };
  const auto snapshot_of = [&](db::ContactStore& store) {
    require_all(carddav::load_snapshot(store).resources.size(), "load_snapshot");
  };
  testing::TempDir dir;
  const auto served_path = dir.path() / "contacts.db";
  std::filesystem::copy_file(copies.served, served_path);
  db::ContactStore served(db::open_database(served_path));
  snapshot_of(served);  // warms the statement cache, as in a running daemon

  // The ETags a daemon keeps for this book, learnt from one listing as it learns them.
  carddav::ServedTags tags;
  {
    auto book = carddav::plan_book(served);
    auto blocks = carddav::write_parts(book, carddav::ContactBlock::Propfind, nullptr, &tags);
    book = {};
    tags.keep(std::move(blocks.learnt));
  }
  require_all(tags.size(), "the ETags kept");
  std::printf(
      "  ETags kept for %zu contacts: %.2f MiB, %zu bytes a contact, %zu of them beyond the "
      "ETag's 8 (target <= 64)\n",
      tags.size(), static_cast<double>(tags.bytes()) / (1 << 20), tags.bytes() / tags.size(),
      tags.bytes() / tags.size() - sizeof(carddav::EtagDigest));

  // The floor: plain sqlite3 reading every row and column a snapshot reads, nothing built.
  sqlite3* plain = nullptr;
  if (sqlite3_open_v2(served_path.c_str(), &plain, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    throw std::runtime_error("opening the floor's connection");
  }
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> plain_owner(plain, sqlite3_close);
  sqlite3_exec(plain, "PRAGMA cache_size = -65536", nullptr, nullptr, nullptr);
  const auto floor_scan = [&] {
    require_all(read_every_column(plain,
                                  "SELECT _id, carddav_uid, updated_at, display_name FROM "
                                  "raw_contacts WHERE deleted = 0 ORDER BY _id"),
                "floor scan");
    read_every_column(plain,
                      "SELECT _id, raw_contact_id, mimetype, data1, data2, data3, data4, data5, "
                      "data6, data7, data8, data9, data10, data15, is_primary, is_super_primary "
                      "FROM data ORDER BY raw_contact_id, _id");
  };
  floor_scan();  // warms its page cache, as the served store is warm

  Costs never, again, changes, floor;
  for (int trial = 0; trial < plan.store_trials; ++trial) {
    never.add(on_fresh_copy(copies.never_served, snapshot_of));
    again.add(in_this_thread([&] { snapshot_of(served); }));
    floor.add(in_this_thread(floor_scan));
    changes.add(on_fresh_copy(copies.never_served, [&](db::ContactStore& store) {
      require_all(store.changes_since(0).second.size(), "changes_since(0)");
    }));
  }
  report.timing("load_snapshot, database never served", plan.contacts, never, 15);
  report.timing("load_snapshot, database served", plan.contacts, again, 15);
  report.timing("floor: plain sqlite3 reads the same rows", plan.contacts, floor);
  report.timing("changes_since(0), database never served", plan.contacts, changes);
}

// ---- after a start ----

void measure_after_start(const Copies& copies, const Plan& plan, Report& report) {
  const auto listed =
      listings_after_start(copies.served, static_cast<std::size_t>(plan.contacts), plan.starts);
  const auto costs = [](const std::vector<double>& ms) {
    Costs out;
    for (const auto each : ms) out.add({each, 0});
    return out;
  };
  report.timing("first PROPFIND Depth 1 after a start", plan.contacts,
                costs(listed.first_propfind));
  report.timing("PROPFIND Depth 1 after the first", plan.contacts, costs(listed.again_propfind), 4);
  report.timing("first sync, no vCards, after a start", plan.contacts, costs(listed.first_sync));
  report.timing("sync, no vCards, after the first", plan.contacts, costs(listed.again_sync), 4);
  std::printf(
      "  daemon memory kept after the listings (at rest, over at rest before): median "
      "%.1f MiB (%.0f bytes a contact)\n",
      median(listed.kept_mib), median(listed.kept_mib) * (1 << 20) / plan.contacts);
  std::fflush(stdout);
}

// ---- one size ----

// Fills a fresh daemon, keeps the two database copies and takes every HTTP figure.
void measure_daemon(const Plan& plan, const Copies& copies, Report& report) {
  testing::ServiceHarness harness;
  const pid_t daemon = harness.daemon().pid();
  try {
    const testing::CardDavEndpoint endpoint(harness);
    Costs fill;
    const double fill_cpu = process_cpu_ms(daemon);
    const auto fill_begin = Clock::now();
    const int batches = add_contacts(harness, plan.contacts);
    fill.add({millis(Clock::now() - fill_begin), process_cpu_ms(daemon) - fill_cpu});
    report.timing(
        "fill through ApplyBatch (" + std::to_string(plan.contacts / batches) + " a call)",
        plan.contacts, fill);

    save_copy(harness, copies.never_served);
    if (const auto uids = live_uid_count(copies.never_served); uids != 0) {
      std::printf("  note: %zu contacts had a CardDAV uid before any CardDAV request\n", uids);
    }

    const DavRequests requests(testing::basic_authorization("quorvel", endpoint.token));
    testing::HttpConnection connection(endpoint.port);
    const auto served = first_sync(daemon, connection, requests, plan.contacts, report);
    save_copy(harness, copies.served);

    std::mt19937 random(20240501u + static_cast<unsigned>(plan.contacts));
    auto probes = make_probes(requests, served, random, plan.rounds);

    // The floor reads a copy of the served database; its vCards are the ones served.
    testing::TempDir floor_dir;
    const auto floor_db = floor_dir.path() / "contacts.db";
    std::filesystem::copy_file(copies.served, floor_db);
    std::vector<std::int64_t> ids;
    std::vector<std::size_t> indexes;
    std::vector<std::string> vcards;
    {
      db::ContactStore store(db::open_database(floor_db));
      auto snapshot = carddav::load_snapshot(store);
      for (auto& resource : snapshot.resources) vcards.push_back(std::move(resource.vcard));
      std::vector<std::size_t> all(snapshot.resources.size());
      for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
      std::sample(all.begin(), all.end(), std::back_inserter(indexes), 100, random);
      for (const auto index : indexes) ids.push_back(snapshot.resources[index].raw_contact_id);
    }
    Floor floor(floor_db, std::move(vcards));
    Floors floors;
    floor_round(floor, ids, indexes, floors);  // warms the page cache, as the daemon's is warm
    floors = {};
    run_rounds(daemon, connection, probes, plan.rounds,
               [&] { floor_round(floor, ids, indexes, floors); });
    for (const auto& probe : probes) {
      report.timing(probe.name, plan.contacts, probe.costs, probe.target_ms);
    }
    report.timing("floor: data rows, rowid scan grouped", plan.contacts, floors.rows_scan);
    report.timing("floor: data rows, index walk", plan.contacts, floors.rows_index);
    report.timing("floor: SHA-256 of every vCard", plan.contacts, floors.hash_all);
    report.timing("floor: 100 contacts' rows + SHA-256", plan.contacts, floors.some);
    const double whole_floor =
        std::min(median(floors.rows_scan.wall_ms), median(floors.rows_index.wall_ms)) +
        median(floors.hash_all.wall_ms);
    std::printf("  against the floor (rows, cheaper order, + SHA-256), medians; peak RSS\n");
    for (const auto& probe : probes) {
      const bool hundred = probe.name == "multiget 100 hrefs";
      const bool whole = probe.name.find("Depth 1") != std::string::npos ||
                         probe.name == "multiget all hrefs" ||
                         probe.name.starts_with("sync-collection from empty token") ||
                         probe.name == "addressbook-query";
      const double floor_ms = hundred ? median(floors.some.wall_ms) : whole ? whole_floor : 0;
      if (floor_ms > 0) {
        std::printf("    %-38s %6d %9.3f ms / floor %9.3f ms = %5.2fx   peak RSS %7.1f MiB\n",
                    probe.name.c_str(), plan.contacts, median(probe.costs.wall_ms), floor_ms,
                    median(probe.costs.wall_ms) / floor_ms, probe.peak_mib);
      } else {
        std::printf("    %-38s %6d %9.3f ms                                  peak RSS %7.1f MiB\n",
                    probe.name.c_str(), plan.contacts, median(probe.costs.wall_ms), probe.peak_mib);
      }
    }
    std::fflush(stdout);
    std::vector<MemoryProbe> memory;
    for (auto& probe : probes) {
      const bool whole_book = probe.name == "multiget all hrefs" ||
                              probe.name == "sync-collection from empty token" ||
                              probe.name == "addressbook-query";
      memory.push_back({probe.name, probe.next_request(), probe.check, whole_book});
    }
    print_answer_memory(daemon, connection, memory, plan.contacts);

    const auto writes = writes_during_multiget(
        harness, endpoint.port, requests.multiget(served.uids), served.uids.size(), plan.contacts);
    print_writes(writes, "a multiget of every contact");
    measure_throughput(daemon, endpoint.port, served, plan.contacts, report);
  } catch (...) {
    const auto& output = harness.daemon().output();
    std::fprintf(stderr, "daemon output (last part):\n%s\n",
                 output.substr(output.size() > 4000 ? output.size() - 4000 : 0).c_str());
    throw;
  }
}

// The daemon's resident memory while `clients` connections each ask for every contact and
// never read the answer, and GetRawContact meanwhile.
void measure_unread(testing::ServiceHarness& harness, std::uint16_t port,
                    const std::string& multiget, std::size_t contacts, int clients) {
  const pid_t daemon = harness.daemon().pid();
  testing::reset_peak_rss(daemon);
  const double before = testing::process_status_mib(daemon, "VmRSS").value_or(0);
  std::vector<std::unique_ptr<testing::HttpConnection>> unread;
  for (int i = 0; i < clients; ++i) {
    unread.push_back(std::make_unique<testing::HttpConnection>(port));
    unread.back()->send(multiget);
  }
  // GetRawContact for 20 s while the daemon builds what it may of their answers.
  const auto latencies =
      reads_under_load(harness, port, multiget, contacts, 1, 0, std::chrono::seconds(20));
  const double peak = testing::process_status_mib(daemon, "VmHWM").value_or(0);
  const double after = testing::process_status_mib(daemon, "VmRSS").value_or(0);
  // The first client's answer was built first; its size tells how many the budget holds.
  const auto answer = unread.front()->read_response(false, std::chrono::minutes(5));
  std::printf(
      "  daemon resident memory with %d clients that never read their answer (%.1f MiB each) to "
      "a multiget of all %zu contacts: %.0f MiB before, peak %.0f MiB, %.0f MiB after 20 s  "
      "(was 2.2 GiB with 100 clients)\n",
      clients, static_cast<double>(answer.body.size()) / (1 << 20), contacts, before, peak, after);
  print_reads_under_load(latencies, "while " + std::to_string(clients) + " answers are unread");
}

// GetRawContact under the load of many clients that each ask for every contact, on a daemon
// of its own.
void measure_load(int contacts, int clients) {
  std::printf("%d contacts, %d clients (load average %s)\n", contacts, clients,
              load_average().c_str());
  testing::ServiceHarness harness;
  const testing::CardDavEndpoint endpoint(harness);
  add_contacts(harness, contacts);
  const DavRequests requests(testing::basic_authorization("quorvel", endpoint.token));
  testing::HttpConnection connection(endpoint.port);
  Report report;
  const auto served = first_sync(harness.daemon().pid(), connection, requests, contacts, report);
  const auto idle = reads_under_load(harness, endpoint.port, requests.multiget(served.uids),
                                     served.uids.size(), 1, 0, std::chrono::seconds(3));
  print_reads_under_load(idle, "idle");
  print_reads_under_load(reads_under_load(harness, endpoint.port, requests.multiget(served.uids),
                                          served.uids.size(), 1, clients, std::chrono::seconds(20)),
                         "while " + std::to_string(clients) + " clients ask for all " +
                             std::to_string(served.uids.size()) + " contacts");
  measure_unread(harness, endpoint.port, requests.multiget(served.uids), served.uids.size(),
                 kUnreadClients);
}

void measure_size(const Plan& plan, Report& report) {
  std::printf("%d contacts (load average %s)\n", plan.contacts, load_average().c_str());
  testing::TempDir dir;
  const Copies copies{dir.path() / "never-served.db", dir.path() / "served.db"};
  measure_daemon(plan, copies, report);
  measure_store(copies, plan, report);
  measure_after_start(copies, plan, report);
}

}  // namespace

// The client keeps the memory of one answer for the next: a body of 100 MB received into a
// fresh mapping every time cost this process more than the daemon took to send it, and that
// time counted as the request's.
void reuse_client_memory() {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
}

enum class Mode { Sizes, Large, Load, Photos };

int run(Mode mode) {
  reuse_client_memory();
  std::printf("bench_carddav: %ld CPUs online, load average %s\n", sysconf(_SC_NPROCESSORS_ONLN),
              load_average().c_str());
  std::printf("  %-40s %6s %11s %-5s %13s  %-7s\n", "figure", "size", "median", "unit",
              "median cpu", "trials");
  std::fflush(stdout);
  const auto begin = Clock::now();
  Report report;
  try {
    if (mode == Mode::Load) {
      measure_load(kLoadContacts, kLoadClients);
      return 0;
    }
    if (mode == Mode::Photos) {
      measure_photos();
      return 0;
    }
    measure_size(kSmall, report);
    if (mode == Mode::Large) {
      for (const auto& plan : kLarge) measure_size(plan, report);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_carddav: %s\n", e.what());
    return 1;
  }
  if (mode == Mode::Large) {
    for (const auto& plan : kLarge) report.growth(kSmall.contacts, plan.contacts);
  }
  std::printf("total %.0f s, load average at the end %s\n", millis(Clock::now() - begin) / 1000,
              load_average().c_str());
  return 0;
}

}  // namespace kinroll::bench_carddav

int main(int argc, char** argv) {
  using kinroll::bench_carddav::Mode;
  auto mode = Mode::Sizes;
  if (argc == 2 && std::string(argv[1]) == "--large") {
    mode = Mode::Large;
  } else if (argc == 2 && std::string(argv[1]) == "--load") {
    mode = Mode::Load;
  } else if (argc == 2 && std::string(argv[1]) == "--photos") {
    mode = Mode::Photos;
  } else if (argc != 1) {
    std::fprintf(stderr,
                 "usage: %s [--large | --load | --photos]\n"
                 "  --large   also 50,000 and 100,000 contacts\n"
                 "  --load    only GetRawContact while 60 clients each ask for all of 20,000 "
                 "contacts\n"
                 "  --photos  only answers about 40 contacts with a 1 MB photo each: a multiget "
                 "naming one of them 800 times, a sync-collection without vCards\n",
                 argv[0]);
    return 2;
  }
  return kinroll::bench_carddav::run(mode);
}
