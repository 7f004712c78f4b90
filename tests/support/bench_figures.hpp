#pragma once
// Small helpers the benchmark programs share: their printed figures, the memory of the process
// they measure, and the plain sd-bus service their bus figures are compared with.

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/bus_handles.hpp"
#include "platform/unique_fd.hpp"

namespace kinroll::testing {

double median(std::vector<double> samples);

// "0.42 0.51 0.60", the machine's load over 1, 5 and 15 minutes.
std::string load_average();

// A "VmRSS"-style field of /proc/<pid>/status in MiB, or nothing when it cannot be read.
std::optional<double> process_status_mib(pid_t pid, const std::string& field);

// Starts a new high-water mark (VmHWM) for the process's resident memory; false when the
// kernel refuses.
bool reset_peak_rss(pid_t pid);

// The least a bus service can be: a connection of its own to the bus at `address`, `vtable`
// exported at `path` under `interface`, and a thread of its own that alternates sd_bus_process
// with a poll on the connection, with no project code in the way. Benchmarks compare the
// daemon's bus work with it.
class PlainBusService {
 public:
  PlainBusService(const std::string& address, const char* path, const char* interface,
                  const sd_bus_vtable* vtable, void* userdata);
  // Wakes the thread through an eventfd and joins it.
  ~PlainBusService();
  PlainBusService(const PlainBusService&) = delete;
  PlainBusService& operator=(const PlainBusService&) = delete;

  // The connection's unique name, the destination of calls to the service.
  const std::string& name() const { return name_; }

 private:
  void run();

  platform::BusPtr bus_;
  platform::SlotPtr slot_;
  platform::UniqueFd stop_;
  std::string name_;
  std::thread thread_;
};

}  // namespace kinroll::testing
