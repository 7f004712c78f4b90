/*
 * Runs every flood shape through flood() and folds the results into one exit code. Each run first
 * takes baselines on an idle daemon. It then spreads the work over three threads: the caller's
 * thread sends list calls, one thread probes with the harness's own client, and MemoryWatch
 * samples the daemon. The probing thread is joined and the memory figures are copied out before
 * anything is printed about the flood. Only then are the held-back answers read and tallied.
 */
#include "flood.hpp"

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.hpp"
#include "book.hpp"
#include "bus_client.hpp"
#include "platform/bus_writer.hpp"
#include "service_fixture.hpp"

namespace kinroll::bench_dbus {

namespace {

using testing::load_average;
using Clock = std::chrono::steady_clock;

constexpr int kContacts = 20000;
constexpr auto kIdleWindow = std::chrono::seconds(3);
constexpr auto kFloodWindow = std::chrono::seconds(20);
constexpr auto kProbeEvery = std::chrono::milliseconds(20);
// A GetRawContact unanswered for this long counts as lost (sd-bus gives up after 25 s).
constexpr auto kProbeTimeout = std::chrono::seconds(30);
// How long the flooding client waits, once it reads, for the last of its answers.
constexpr auto kDrainTimeout = std::chrono::minutes(10);
// The daemon is killed when it grows past this, so the machine stays usable for others.
constexpr double kKillAtMiB = 4096;

double millis(Clock::duration elapsed) {
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

struct Probes {
  std::vector<double> ms;  // a lost call counts as kProbeTimeout
  int lost = 0;
};

// GetRawContact of ids across the book, one call every kProbeEvery for `window`.
Probes probe(testing::ServiceHarness& harness, Clock::duration window) {
  Probes probes;
  std::uint32_t n = 0;
  const auto end = Clock::now() + window;
  while (Clock::now() < end) {
    // 7919 shares no factor with 20,000, so no id repeats within 20,000 calls. The ids run 1,
    // 7920, 15839, 3758 and stay within 1 to kContacts.
    const std::uint32_t id = (n++ * 7919) % kContacts + 1;
    const auto call = harness.new_call("GetRawContact",
                                       [&](platform::MessageWriter& writer) { writer.append(id); });
    const auto begin = Clock::now();
    const auto reply = harness.client().call(
        call, std::chrono::duration_cast<std::chrono::milliseconds>(kProbeTimeout));
    // Recorded before the reply is checked, so a lost call's wait of about 30,000 ms weighs on the
    // percentiles too.
    probes.ms.push_back(millis(Clock::now() - begin));
    if (!reply.ok()) {
      // An error sooner than 29,900 ms is a real failure and not a timeout. The 100 ms of slack
      // admits a timeout that fires slightly early.
      if (probes.ms.back() < millis(kProbeTimeout) - 100) {
        throw std::runtime_error("GetRawContact failed: " + testing::outcome(reply));
      }
      ++probes.lost;
    }
    // The pause begins after the reply, so probes never overlap: a 5 ms round trip gives one call
    // about every 25 ms, and a stalled daemon gives fewer samples.
    std::this_thread::sleep_for(kProbeEvery);
  }
  return probes;
}

// Takes its own copy, so sorting leaves the caller's samples in call order. Needs at least one
// sample.
void print_probes(Probes probes, const std::string& meanwhile) {
  auto& ms = probes.ms;
  std::sort(ms.begin(), ms.end());
  // Picks the sample at the truncated rank: of 150 samples, p50 is index 75 and p99 is index 148
  // (from 148.5). The clamp keeps a share of 1 on the last element.
  const auto at = [&](double share) {
    return ms[std::min(ms.size() - 1,
                       static_cast<std::size_t>(share * static_cast<double>(ms.size())))];
  };
  std::printf(
      "  GetRawContact %s: p50 %.2f ms, p99 %.2f ms, max %.2f ms, n=%zu, %d lost  "
      "(target p99 <= 100 ms)\n",
      meanwhile.c_str(), at(0.5), at(0.99), ms.back(), ms.size(), probes.lost);
}

// The daemon's resident memory, sampled until stopped; kills the daemon past kKillAtMiB.
class MemoryWatch {
 public:
  explicit MemoryWatch(pid_t pid)
      : pid_(pid), thread_([this](std::stop_token stop) { run(stop); }) {}
  double peak_mib() const { return peak_.load(); }
  bool killed() const { return killed_.load(); }

 private:
  void run(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      const double mib = testing::process_status_mib(pid_, "VmRSS").value_or(0);
      // Separate load and store are enough because only this thread writes the peak. An unreadable
      // status counts as 0 and leaves the peak alone.
      if (mib > peak_.load()) peak_ = mib;
      // The exchange lets the signal go out at most once, however many later samples are still
      // above the limit.
      if (mib > kKillAtMiB && !killed_.exchange(true)) kill(pid_, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  pid_t pid_;
  std::atomic<double> peak_{0};
  std::atomic<bool> killed_{false};
  // Declared last so that the fields run() uses exist before the thread starts. It is also
  // destroyed first, which requests the stop and joins while they are still alive.
  std::jthread thread_;
};

// "return", or the error's name, for each answer; counted.
std::map<std::string, int> answers_by_kind(const std::vector<platform::MessagePtr>& answers) {
  std::map<std::string, int> kinds;
  for (const auto& answer : answers) {
    std::string kind = testing::describe(answer.get());
    const auto colon = kind.find(':');
    // Cuts the text at its first colon, so "a.b: text" is counted under "a.b" and answers
    // differing only in their message share one entry.
    if (colon != std::string::npos) kind.resize(colon);
    ++kinds[kind];
  }
  return kinds;
}

struct Shape {
  // Completes the printed sentence "one client ... and reads nothing for 20 s".
  const char* what;
  int at_once;
  bool keeps_on;  // one more call every kKeyRepeat while the window lasts
};
constexpr auto kKeyRepeat = std::chrono::milliseconds(20);
constexpr Shape kShapes[] = {
    {"sends 600 QueryContactsFull(\"\") at once", 600, false},
    {"sends 600 QueryContactsFull(\"\") at once, then one more every 20 ms", 600, true},
};

// Queues one call without waiting for its answer. The ten-minute limit it passes is far longer
// than the window in which nothing is read.
void send_list_call(testing::BusClient& flooding) {
  auto call = flooding.new_call("org.quorvel.Contacts1", "/org/quorvel/Contacts1",
                                "org.quorvel.Contacts1", "QueryContactsFull");
  platform::MessageWriter(call.get()).append("");
  flooding.send(call, std::chrono::duration_cast<std::chrono::microseconds>(kDrainTimeout));
}

// One shape of flood on a daemon of its own; false when not every call was answered.
bool flood(const Shape& shape) {
  testing::ServiceHarness harness(
      [](const std::filesystem::path& home) { fill_home(home, kContacts); }, {}, {},
      /*desktop_limits=*/true);
  const pid_t daemon = harness.daemon().pid();
  const auto list = harness.new_call("QueryContactsFull",
                                     [](platform::MessageWriter& writer) { writer.append(""); });
  const auto begin_list = Clock::now();
  const auto listed = harness.client().call(list, std::chrono::seconds(60));
  if (!listed.ok()) throw std::runtime_error("QueryContactsFull: " + testing::outcome(listed));
  std::printf("one client %s and reads nothing for %lld s\n", shape.what,
              static_cast<long long>(kFloodWindow.count()));
  std::printf("  %d contacts; one QueryContactsFull(\"\") takes %.0f ms when alone\n", kContacts,
              millis(Clock::now() - begin_list));
  print_probes(probe(harness, kIdleWindow), "alone");

  std::this_thread::sleep_for(std::chrono::seconds(3));  // the trimmer hands the list back
  const double before = testing::process_status_mib(daemon, "VmRSS").value_or(0);
  testing::BusClient flooding(harness.bus().address());
  Probes probes;
  double peak = 0;
  bool killed = false;
  int sent = 0;
  const auto flood_begin = Clock::now();
  {
    // Starts before the first send, so the peak includes the growth while the calls are still
    // going out.
    MemoryWatch memory(daemon);
    for (; sent < shape.at_once; ++sent) send_list_call(flooding);
    // Every call is on its way; none of the answers is read until the window ends.
    platform::check_bus(sd_bus_flush(flooding.bus()));
    std::jthread probing([&] { probes = probe(harness, kFloodWindow); });
    const auto end = flood_begin + kFloodWindow;
    // Looks one pause ahead so that no send starts after a sleep that crosses the end: with 15 ms
    // left the loop stops. This adds fewer than 1,000 calls to the first 600.
    while (shape.keeps_on && Clock::now() + kKeyRepeat < end) {
      std::this_thread::sleep_for(kKeyRepeat);
      send_list_call(flooding);
      platform::check_bus(sd_bus_flush(flooding.bus()));
      ++sent;
    }
    // Makes `probes` safe to read here, and for the shape that sends nothing more it is also what
    // holds the window open.
    probing.join();
    peak = memory.peak_mib();
    killed = memory.killed();
  }
  print_probes(probes, "meanwhile");
  std::printf("  daemon resident memory: %.0f MiB before, peak %.0f MiB%s\n", before, peak,
              killed ? " (killed there)" : "");
  // A killed daemon can answer nothing more, so this skips a wait of up to kDrainTimeout.
  if (killed) return false;

  const auto read_begin = Clock::now();
  const auto& answers = flooding.wait_for(static_cast<std::size_t>(sent), kDrainTimeout);
  std::printf(
      "  then it reads: %zu of its %d calls answered %.1f s later (%.1f s after its first "
      "call):",
      answers.size(), sent, millis(Clock::now() - read_begin) / 1000,
      millis(Clock::now() - flood_begin) / 1000);
  for (const auto& [kind, count] : answers_by_kind(answers)) {
    std::printf(" %d %s;", count, kind.c_str());
  }
  std::printf("\n");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::printf("  daemon resident memory 3 s after: %.0f MiB\n",
              testing::process_status_mib(daemon, "VmRSS").value_or(0));
  std::fflush(stdout);
  // Error replies count as answers here; only calls with no reply at all make the run fail.
  return answers.size() == static_cast<std::size_t>(sent);
}

}  // namespace

int run_flood() {
  std::printf("bench_dbus --flood: %ld CPUs online, load average %s\n",
              sysconf(_SC_NPROCESSORS_ONLN), load_average().c_str());
  std::fflush(stdout);
  try {
    bool answered = true;
    // flood() stands on the left of && so that a failed shape does not short-circuit the next one.
    for (const auto& shape : kShapes) answered = flood(shape) && answered;
    std::printf("load average at the end %s\n", load_average().c_str());
    return answered ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_dbus --flood: %s\n", e.what());
    return 1;
  }
}

}  // namespace kinroll::bench_dbus
