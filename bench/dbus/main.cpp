// The daemon over the bus, on a private bus with a home holding 10,000 contacts (each with a
// name, a phone and an e-mail row):
//   - GetRawContact's round trip against a floor: a minimal echo service written directly on
//     sd-bus (its own connection and thread, answering Echo(u) -> u from a vtable), called by
//     the same client on the same bus, the two measured in alternating blocks;
//   - GetRawContact throughput with one client and with four, each client on a connection and a
//     thread of its own, all started together and run for the same window;
//   - QueryContactsFull("") over the 10,000 contacts;
//   - the daemon's resident memory idle after start and after the big query.
// With --flood instead, only what one client that sends many QueryContactsFull("") calls
// without reading the replies costs the daemon and its other callers (flood.hpp).

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.hpp"
#include "book.hpp"
#include "bus_client.hpp"
#include "flood.hpp"
#include "platform/bus_reader.hpp"
#include "platform/bus_writer.hpp"
#include "service_fixture.hpp"

using namespace kinroll;
using kinroll::testing::load_average;
using kinroll::testing::median;
using Clock = std::chrono::steady_clock;

namespace {

// The checks in main and nth_id both count on exactly this many contacts. fill_home multiplies an
// int index by 104729, so a count beyond 20,506 would overflow a 32-bit int there; at 10,000 the
// largest product is 1,047,185,271.
constexpr int kContacts = 10000;
constexpr int kRounds = 20;          // round trips: blocks alternate between the two services
constexpr int kCallsPerRound = 500;  // per service and block: 10,000 calls each in all
// Kept in whole seconds because main prints count() directly followed by "s".
constexpr auto kThroughputWindow = std::chrono::seconds(3);
constexpr int kQuerySamples = 15;

constexpr const char* kFloorPath = "/org/example/Floor";
constexpr const char* kFloorInterface = "org.example.Floor";
constexpr const char* kService = "org.quorvel.Contacts1";
constexpr const char* kPath = "/org/quorvel/Contacts1";

// Ends the whole process with status 1, even from a worker thread in measure_throughput, so a run
// with a bad reply never gets as far as printing its figures.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_dbus: %s\n", what.c_str());
  std::exit(1);
}

// A "VmHWM"-style field of the process's status, in MiB.
double status_mib(pid_t pid, const std::string& field) {
  const auto mib = kinroll::testing::process_status_mib(pid, field);
  if (!mib) fail("no " + field + " for process " + std::to_string(pid));
  return *mib;
}

// Keeps the fraction: 1,500 ns comes back as 1.5.
double micros(Clock::duration elapsed) {
  return std::chrono::duration<double, std::micro>(elapsed).count();
}

// Takes the samples by value so that sorting leaves the caller's order alone. The index is
// truncated rather than interpolated: 10,000 samples at p = 0.9 give 0.9 * 9999 = 8999.1, so
// element 8999 of the sorted list. There must be at least one sample, since size() - 1 wraps
// around on an empty vector.
double percentile(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1));
  return samples[index];
}

// The floor's one method, on plain sd-bus.
int echo(sd_bus_message* call, void* /*userdata*/, sd_bus_error* /*error*/) {
  std::uint32_t value = 0;
  const int result = sd_bus_message_read_basic(call, 'u', &value);
  // A negative return from the handler makes sd-bus answer the caller with an error, which
  // timed_call then treats as fatal.
  if (result < 0) return result;
  return sd_bus_reply_method_return(call, "u", value);
}

// sd-bus keeps a pointer to this table instead of copying it, so it has to outlive the service;
// static storage ensures that. The unprivileged flag lets calls through without a check of the
// sender's privileges, which would add work to the floor.
const sd_bus_vtable kEchoVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Echo", "u", "u", echo, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// One synchronous call, timed from send to reply; the message is built before the clock
// starts and the reply checked after it stops.
struct Timed {
  kinroll::testing::BusClient::Reply reply;
  double usec;
};

// Any error reply, a timeout included, ends the program, so the samples hold successful calls only
// and callers need not test the reply.
Timed timed_call(kinroll::testing::BusClient& client, const platform::MessagePtr& call,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto begin = Clock::now();
  auto reply = client.call(call, timeout);
  const double usec = micros(Clock::now() - begin);
  if (!reply.ok()) fail("call failed: " + reply.error_name + ": " + reply.error_message);
  return {std::move(reply), usec};
}

platform::MessagePtr echo_call(kinroll::testing::BusClient& client, const std::string& floor,
                               std::uint32_t value) {
  auto call = client.new_call(floor.c_str(), kFloorPath, kFloorInterface, "Echo");
  platform::MessageWriter(call.get()).append(value);
  return call;
}

// The service name serves as both destination and interface.
platform::MessagePtr get_raw_contact_call(kinroll::testing::BusClient& client, std::uint32_t id) {
  auto call = client.new_call(kService, kPath, kService, "GetRawContact");
  platform::MessageWriter(call.get()).append(id);
  return call;
}

// Reads just the first field of the record, the id, and leaves the rest unread. Callers compare it
// with the id they asked for.
std::uint32_t raw_contact_id_of(const kinroll::testing::BusClient::Reply& reply) {
  platform::MessageReader reader(reply.message.get());
  if (!reader.enter_struct("uussssuxx")) fail("GetRawContact replied without a record");
  return reader.read<std::uint32_t>();
}

// Maps any counter onto the ids 1 to 10,000: 0 gives 1, 9999 gives 10000, and 10000 wraps to 1
// again. This relies on the filled database having numbered its raw contacts from 1 without gaps.
std::uint32_t nth_id(std::uint64_t n) {
  return static_cast<std::uint32_t>(n % kContacts) + 1;
}

// Microseconds per call, kRounds * kCallsPerRound entries in each list.
struct RoundTrips {
  std::vector<double> floor;
  std::vector<double> daemon;
};

RoundTrips measure_round_trips(kinroll::testing::BusClient& client, const std::string& floor) {
  RoundTrips samples;
  // Both services draw on this one counter, so the daemon is asked for a fresh run of 500 ids in
  // each block. A round advances it by 1,000, so rounds ten apart ask for the same ids.
  std::uint64_t n = 0;
  const auto run_floor = [&](std::vector<double>* into) {
    for (int i = 0; i < kCallsPerRound; ++i) {
      const auto value = static_cast<std::uint32_t>(++n);
      const auto call = echo_call(client, floor, value);
      const auto [reply, usec] = timed_call(client, call);
      // Checking the echoed value decodes the reply outside the timed span, as the daemon's id
      // check does.
      if (platform::MessageReader(reply.message.get()).read<std::uint32_t>() != value) {
        fail("Echo answered another value");
      }
      if (into) into->push_back(usec);
    }
  };
  const auto run_daemon = [&](std::vector<double>* into) {
    for (int i = 0; i < kCallsPerRound; ++i) {
      const auto id = nth_id(++n);
      const auto call = get_raw_contact_call(client, id);
      const auto [reply, usec] = timed_call(client, call);
      if (raw_contact_id_of(reply) != id) fail("GetRawContact answered another row");
      if (into) into->push_back(usec);
    }
  };
  run_floor(nullptr);  // warm-up, not recorded
  run_daemon(nullptr);
  for (int round = 0; round < kRounds; ++round) {
    // Which goes first alternates, so neither always follows the other's cache state.
    if (round % 2 == 0) {
      run_floor(&samples.floor);
      run_daemon(&samples.daemon);
    } else {
      run_daemon(&samples.daemon);
      run_floor(&samples.floor);
    }
  }
  return samples;
}

struct Throughput {
  double calls_per_second = 0;
  double mean_in_flight = 0;  // summed call time over the window: 1.0 is one call at a time
  std::vector<std::uint64_t> per_client;
};

// `clients` threads, each with its own connection, released together and stopped together.
Throughput measure_throughput(const std::string& address, int clients) {
  std::vector<std::unique_ptr<kinroll::testing::BusClient>> connections;
  for (int c = 0; c < clients; ++c) {
    connections.push_back(std::make_unique<kinroll::testing::BusClient>(address));
    for (int i = 0; i < 200; ++i) {  // warm-up
      timed_call(*connections.back(), get_raw_contact_call(*connections.back(), nth_id(i)));
    }
  }
  // Each thread writes only its own slot, once, after its loop, and the slots are read after the
  // joins, so no lock is needed. Counting in locals meanwhile keeps the threads from contending
  // for the same cache lines.
  std::vector<std::uint64_t> counts(static_cast<std::size_t>(clients), 0);
  std::vector<double> busy_usec(static_cast<std::size_t>(clients), 0);
  // The extra party is the main thread, which therefore starts its clock only once every client is
  // ready to call.
  std::barrier start(clients + 1);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto& client = *connections[static_cast<std::size_t>(c)];
      // Starts the clients about a quarter of the table apart, so that four of them do not ask for
      // the same rows in step: client 0 begins at id 2, client 1 at 2505.
      std::uint64_t n = static_cast<std::uint64_t>(c) * 2503;
      std::uint64_t done = 0;
      double busy = 0;
      start.arrive_and_wait();
      // Relaxed order is enough because the flag guards no other data; the joins make the results
      // visible.
      while (!stop.load(std::memory_order_relaxed)) {
        const auto id = nth_id(++n);
        const auto call = get_raw_contact_call(client, id);
        const auto [reply, usec] = timed_call(client, call);
        if (raw_contact_id_of(reply) != id) fail("GetRawContact answered another row");
        ++done;
        busy += usec;
      }
      counts[static_cast<std::size_t>(c)] = done;
      busy_usec[static_cast<std::size_t>(c)] = busy;
    });
  }
  start.arrive_and_wait();
  const auto begin = Clock::now();
  std::this_thread::sleep_for(kThroughputWindow);
  stop = true;
  for (auto& thread : threads) thread.join();
  // Taken after the joins, so the window also covers the calls still in flight when stop was set.
  // Those calls are counted in done, and the divisor has to match.
  const double window_usec = micros(Clock::now() - begin);

  Throughput result;
  result.per_client = counts;
  std::uint64_t total = 0;
  double busy = 0;
  for (int c = 0; c < clients; ++c) {
    total += counts[static_cast<std::size_t>(c)];
    busy += busy_usec[static_cast<std::size_t>(c)];
  }
  result.calls_per_second = static_cast<double>(total) / (window_usec / 1e6);
  // Four clients that each spend 2.4 s of a 3 s window inside calls give 9.6 / 3 = 3.2. The figure
  // stays below the client count because building messages and checking replies happen outside the
  // timed calls.
  result.mean_in_flight = busy / window_usec;
  return result;
}

// Walks the entire reply, since fields must be read in signature order and each struct left before
// the next can be entered. The fifth field must be non-empty in every entry, as fill_home gives
// each contact a phone number.
std::size_t count_full_entries(const kinroll::testing::BusClient::Reply& reply) {
  platform::MessageReader reader(reply.message.get());
  if (!reader.enter_array("(ussbsis)")) fail("QueryContactsFull replied without a list");
  std::size_t count = 0;
  std::size_t with_phone = 0;
  while (reader.enter_struct("ussbsis")) {
    reader.read<std::uint32_t>();
    reader.read_string();
    reader.read_string();
    reader.read<bool>();
    if (!reader.read_string().empty()) ++with_phone;
    reader.read<std::int32_t>();
    reader.read_string();
    reader.exit();
    ++count;
  }
  if (with_phone != count) fail("QueryContactsFull lost phone numbers");
  return count;
}

void print_throughput(const char* label, const Throughput& result) {
  std::printf("  %-10s %9.0f calls/s   mean calls in flight %.2f   calls per client:", label,
              result.calls_per_second, result.mean_in_flight);
  for (const auto count : result.per_client) {
    // The cast matches %llu on platforms where uint64_t is unsigned long.
    std::printf(" %llu", static_cast<unsigned long long>(count));
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--flood") return kinroll::bench_dbus::run_flood();
  if (argc != 1) {
    std::fprintf(stderr,
                 "usage: %s [--flood]\n"
                 "  --flood  only one client flooding the daemon with QueryContactsFull(\"\") "
                 "calls it does not read the replies of, and another client's GetRawContact "
                 "meanwhile\n",
                 argv[0]);
    return 2;
  }
  std::printf("bench_dbus: %u CPUs online, load average %s\n",
              static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN)), load_average().c_str());
  std::fflush(stdout);

  kinroll::testing::ServiceHarness harness(
      [](const std::filesystem::path& home) { bench_dbus::fill_home(home, kContacts); });
  const pid_t daemon = harness.daemon().pid();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double idle_rss = status_mib(daemon, "VmRSS");

  kinroll::testing::PlainBusService floor(harness.bus().address(), kFloorPath, kFloorInterface,
                                          kEchoVtable, nullptr);
  auto& client = harness.client();

  // The big list first, so the memory figure after it owes nothing to the other measurements.
  std::vector<double> query_ms;
  std::size_t listed = 0;
  for (int i = 0; i <= kQuerySamples; ++i) {
    auto call = harness.new_call(
        "QueryContactsFull", [](platform::MessageWriter& writer) { writer.append(std::string()); });
    const auto [reply, usec] = timed_call(client, call);
    listed = count_full_entries(reply);
    if (listed != static_cast<std::size_t>(kContacts)) {
      fail("QueryContactsFull listed " + std::to_string(listed) + " contacts");
    }
    if (i > 0) query_ms.push_back(usec / 1000);  // the first one warms the caches
  }
  const double query_rss = status_mib(daemon, "VmRSS");
  const double query_hwm = status_mib(daemon, "VmHWM");

  const auto round_trips = measure_round_trips(client, floor.name());
  const double floor_usec = median(round_trips.floor);
  const double daemon_usec = median(round_trips.daemon);

  const auto one = measure_throughput(harness.bus().address(), 1);
  const auto four = measure_throughput(harness.bus().address(), 4);
  const double final_rss = status_mib(daemon, "VmRSS");

  std::printf("round trip, median of %zu sequential calls each (alternating blocks of %d)\n",
              round_trips.daemon.size(), kCallsPerRound);
  std::printf("  floor: plain sd-bus Echo(u) -> u, same bus and client\n");
  std::printf("  floor Echo(u)           %8.1f us   p90 %8.1f us\n", floor_usec,
              percentile(round_trips.floor, 0.9));
  std::printf("  GetRawContact           %8.1f us   p90 %8.1f us\n", daemon_usec,
              percentile(round_trips.daemon, 0.9));
  std::printf("  ratio to floor          %8.2f      (target <= 1.5)\n", daemon_usec / floor_usec);
  std::printf("GetRawContact throughput over %lld s\n",
              static_cast<long long>(kThroughputWindow.count()));
  print_throughput("1 client", one);
  print_throughput("4 clients", four);
  std::printf("  4 clients / 1 client    %8.2f\n", four.calls_per_second / one.calls_per_second);
  std::printf("QueryContactsFull(\"\") over %zu contacts, median of %d\n", listed, kQuerySamples);
  std::printf("  round trip              %8.1f ms   (target <= 60 ms)   min %.1f  max %.1f\n",
              median(query_ms), *std::min_element(query_ms.begin(), query_ms.end()),
              *std::max_element(query_ms.begin(), query_ms.end()));
  std::printf("daemon resident memory\n");
  std::printf("  idle after start        %8.1f MiB  (target <= 16 MB)\n", idle_rss);
  std::printf("  after the list          %8.1f MiB  (peak %.1f MiB)\n", query_rss, query_hwm);
  std::printf("  at the end              %8.1f MiB\n", final_rss);
  std::printf("load average at the end %s\n", load_average().c_str());
  return 0;
}
