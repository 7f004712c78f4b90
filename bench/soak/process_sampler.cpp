#include "process_sampler.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "bench_figures.hpp"

namespace kinroll::soak {

namespace {

// Entries of a /proc directory: one per descriptor in fd/, one per thread in task/.
std::optional<std::size_t> entries_of(const std::filesystem::path& directory) {
  std::error_code error;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end;
       entry.increment(error)) {
    ++count;
  }
  if (error) return std::nullopt;
  return count;
}

}  // namespace

std::optional<ProcessSample> sample_process(pid_t pid) {
  const auto proc = std::filesystem::path("/proc") / std::to_string(pid);
  const auto rss = testing::process_status_mib(pid, "VmRSS");
  const auto fds = entries_of(proc / "fd");
  const auto threads = entries_of(proc / "task");
  if (!rss || !fds || !threads) return std::nullopt;
  return ProcessSample{*rss, *fds, *threads};
}

}  // namespace kinroll::soak
