/*
 * Reads load and memory figures from /proc, takes medians of samples, and runs a bare sd-bus
 * service on a thread of its own. The service's constructor finishes the connection set-up before
 * it starts the thread, and from then on the loop in run() drives the bus. The destructor stops
 * that loop through an eventfd: one write there ends the poll, and the join waits for the loop to
 * return.
 */
#include "bench_figures.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace kinroll::testing {

// Sorts its own copy, so the caller's order stays. An even count averages the middle two: {4, 1,
// 3, 2} sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5. No samples give 0.
double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto mid = samples.size() / 2;
  return samples.size() % 2 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2;
}

std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::optional<double> process_status_mib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon keeps a field from matching a longer name that starts with it. For "VmRSS:   2048
    // kB" strtod skips the blanks, stops at the unit and gives 2048, so the result is 2 MiB.
    if (line.rfind(field + ":", 0) == 0) {
      return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
    }
  }
  return std::nullopt;
}

bool reset_peak_rss(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5";
  // Flushing makes the write happen here, so a refusal shows in the stream state returned next.
  clear.flush();
  return static_cast<bool>(clear);
}

namespace {

// sd-bus reports failures as negative errno values.
int check(int result, const char* what) {
  if (result < 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(-result));
  return result;
}

// Milliseconds until sd-bus's next deadline (absolute CLOCK_MONOTONIC microseconds), -1 for none.
int poll_timeout_ms(std::uint64_t deadline_usec) {
  if (deadline_usec == std::numeric_limits<std::uint64_t>::max()) return -1;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto now_usec = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
                        static_cast<std::uint64_t>(now.tv_nsec) / 1000;
  if (deadline_usec <= now_usec) return 0;
  // Rounds up, so that poll does not wake just before the deadline and spin: 1 microsecond left
  // becomes 1 ms, 1001 become 2 ms.
  return static_cast<int>(std::min<std::uint64_t>((deadline_usec - now_usec + 999) / 1000,
                                                  std::numeric_limits<int>::max()));
}

}  // namespace

PlainBusService::PlainBusService(const std::string& address, const char* path,
                                 const char* interface, const sd_bus_vtable* vtable,
                                 void* userdata) {
  sd_bus* bus = nullptr;
  check(sd_bus_new(&bus), "sd_bus_new");
  bus_ = platform::BusPtr::adopt(bus);
  check(sd_bus_set_address(bus, address.c_str()), "sd_bus_set_address");
  check(sd_bus_set_bus_client(bus, 1), "sd_bus_set_bus_client");
  check(sd_bus_start(bus), "sd_bus_start");
  sd_bus_slot* slot = nullptr;
  check(sd_bus_add_object_vtable(bus, &slot, path, interface, vtable, userdata),
        "sd_bus_add_object_vtable");
  slot_ = platform::SlotPtr::adopt(slot);
  const char* unique = nullptr;
  check(sd_bus_get_unique_name(bus, &unique), "sd_bus_get_unique_name");
  name_ = unique;
  // Must exist before the thread starts, since run() polls it.
  stop_ = platform::UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop_) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
  thread_ = std::thread([this] { run(); });
}

PlainBusService::~PlainBusService() {
  const std::uint64_t one = 1;
  if (write(stop_.get(), &one, sizeof one) != sizeof one) std::abort();  // would never join
  thread_.join();
}

void PlainBusService::run() {
  sd_bus* bus = bus_.get();
  for (;;) {
    int result = sd_bus_process(bus, nullptr);
    // A positive result means there may be more to process, so the loop polls only once sd-bus has
    // nothing left to do.
    if (result > 0) continue;
    int events = 0;
    std::uint64_t deadline = 0;
    if (result >= 0) result = events = sd_bus_get_events(bus);
    if (result >= 0) result = sd_bus_get_timeout(bus, &deadline);
    pollfd fds[] = {{sd_bus_get_fd(bus), static_cast<short>(events), 0}, {stop_.get(), POLLIN, 0}};
    if (result >= 0 && poll(fds, 2, poll_timeout_ms(deadline)) < 0 && errno != EINTR) {
      result = -errno;
    }
    if (result < 0) {
      // Closing hands every waiting caller an error instead of a hang.
      std::fprintf(stderr, "plain bus service %s: %s\n", name_.c_str(), std::strerror(-result));
      sd_bus_close(bus);
      return;
    }
    if (fds[1].revents & POLLIN) return;
  }
}

}  // namespace kinroll::testing
