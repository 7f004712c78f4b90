#pragma once
// The daemon calls the benchmark times, and the daemon's memory figures around them.

#include <sys/types.h>

#include <cstddef>
#include <vector>

#include "bus_client.hpp"
#include "desktop_session.hpp"
#include "workload.hpp"

namespace kinroll::bench {

// An ApplyBatch call carrying `all`, built on `client`'s connection.
platform::MessagePtr batch_call(const DesktopSession& session, testing::BusClient& client,
                                const std::vector<Person>& all);

// Sends a built ApplyBatch call and returns its wall time in milliseconds; stops the run unless
// every one of the `ops` operations created a row.
double timed_batch(testing::BusClient& client, const platform::MessagePtr& call, std::size_t ops);

// QueryContactsFull(""): its wall time in milliseconds and the number of contacts listed.
struct Listing {
  double ms = 0;
  std::size_t contacts = 0;
};
Listing list_all(DesktopSession& session);

// The daemon's resident memory (VmRSS) and its high-water mark (VmHWM), in MiB.
double rss_mib(pid_t pid);
double peak_rss_mib(pid_t pid);
void reset_peak(pid_t pid);
// VmRSS a second from now: what the daemon keeps once a job is over.
double settled_rss_mib(pid_t pid);

}  // namespace kinroll::bench
