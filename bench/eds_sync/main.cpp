// The real Evolution Data Server mirroring the daemon's address book, on a private desktop
// session (tests/support/eds_desktop.hpp): the first sync of 5,000 contacts made with one
// ApplyBatch, and the time from a change made over D-Bus to EDS's cache showing it, which only
// the daemon's refresh push brings about. The EDS side is timed by tests/e2e/eds_bench.py.

#include <cstdio>
#include <exception>
#include <string>

#include "bench_figures.hpp"
#include "eds_desktop.hpp"

int main() {
  using namespace kinroll::testing;
  try {
    std::printf("bench_eds_sync: load average %s\n", load_average().c_str());
    EdsDesktop desktop;
    auto script = eds_client_script();
    script.replace_filename("eds_bench.py");
    auto bench = desktop.start({"/usr/bin/python3", script.string(), "5000"});
    const auto status = bench->wait_exit(std::chrono::minutes(10));
    std::printf("%s", bench->output().c_str());
    std::printf("targets: first_sync_s < 10, change_median_s < 0.5\n");
    if (status != 0) {
      std::fprintf(stderr, "bench_eds_sync: the EDS client failed\n%s",
                   desktop.factory().output().c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_eds_sync: %s\n", e.what());
    return 1;
  }
  return 0;
}
