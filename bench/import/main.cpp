// kinrollctl import and export, end to end, each on a freshly started daemon with a fresh home
// on a private bus:
//   - import of 10,000 generated cards (a name, two phones, an e-mail, an address, a note, a
//     20 KB photo on every tenth) by `kinrollctl import`, process start to exit;
//   - the floor: the same cards as ready-made ApplyBatch calls of 500 cards each (built before
//     the clock starts), sent with plain sd-bus by this process. Trials interleave the two;
//     medians are compared;
//   - `kinrollctl export` of the 10,000 imported contacts: first, when the daemon still has to
//     give them their CardDAV ids (which costs it one listing of the whole book), then again;
//   - kinrollctl's peak resident memory importing 100 and 10,000 cards (flat with the file's
//     size when the reader streams).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "bench_figures.hpp"
#include "generated_cards.hpp"
#include "measured_run.hpp"
#include "platform/bus_error.hpp"
#include "platform/bus_open.hpp"
#include "service_fixture.hpp"
#include "temp_dir.hpp"

using namespace kinroll::bench;
using kinroll::testing::load_average;
using kinroll::testing::median;

namespace {

constexpr std::size_t kCards = 10000;
constexpr std::size_t kSmallCards = 100;
constexpr std::size_t kPerBatch = 500;
constexpr int kTrials = 3;

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Measured ctl(kinroll::testing::ServiceHarness& harness, const std::vector<std::string>& args,
             const std::filesystem::path& log) {
  std::vector<std::string> argv{KINROLLCTL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto measured = run_measured(
      argv, kinroll::testing::daemon_environment(harness.home().path(), harness.bus().address()),
      log.string());
  if (measured.status != 0) {
    std::cerr << "kinrollctl " << args.front() << " failed:\n" << slurp(log);
    std::exit(1);
  }
  return measured;
}

double floor_seconds() {
  kinroll::testing::ServiceHarness harness;
  auto bus = kinroll::platform::open_bus_at(harness.bus().address());
  auto calls = batch_calls(bus.get(), kCards, kPerBatch);
  const auto start = std::chrono::steady_clock::now();
  for (auto& call : calls) {
    kinroll::platform::ScopedBusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call(bus.get(), call.get(), 300'000'000, error.get(), &reply) < 0) {
      std::cerr << "ApplyBatch failed: " << (error.get()->message ? error.get()->message : "")
                << '\n';
      std::exit(1);
    }
    sd_bus_message_unref(reply);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  kinroll::testing::TempDir dir;
  const auto big = dir.path() / "big.vcf";
  const auto small = dir.path() / "small.vcf";
  write_cards(big, kCards);
  write_cards(small, kSmallCards);
  const auto log = dir.path() / "ctl.log";
  std::printf("cards: %zu (%.1f MiB), load average %s\n", kCards,
              static_cast<double>(std::filesystem::file_size(big)) / (1 << 20),
              load_average().c_str());

  std::vector<double> imports, floors, first_exports, exports, big_rss, small_rss;
  for (int trial = 0; trial < kTrials; ++trial) {
    // Alternate which one runs first.
    if (trial % 2 == 1) floors.push_back(floor_seconds());
    {
      kinroll::testing::ServiceHarness harness;
      const auto imported = ctl(harness, {"import", big.string()}, log);
      imports.push_back(imported.seconds);
      big_rss.push_back(imported.peak_rss_mib);
      const auto out = (dir.path() / "out.vcf").string();
      first_exports.push_back(ctl(harness, {"export", "-o", out}, log).seconds);
      exports.push_back(ctl(harness, {"export", "-o", out}, log).seconds);
    }
    if (trial % 2 == 0) floors.push_back(floor_seconds());
    {
      kinroll::testing::ServiceHarness harness;
      small_rss.push_back(ctl(harness, {"import", small.string()}, log).peak_rss_mib);
    }
    std::printf("trial %d: import %.3f s, floor %.3f s, first export %.3f s, export %.3f s\n",
                trial + 1, imports.back(), floors.back(), first_exports.back(), exports.back());
  }
  const double import_s = median(imports);
  const double floor_s = median(floors);
  std::printf("import of %zu cards: %.3f s (median of %d; target <= 3 s)\n", kCards, import_s,
              kTrials);
  std::printf(
      "floor (ready-made ApplyBatch calls): %.3f s; import / floor = %.2f (target <= 1.5)\n",
      floor_s, import_s / floor_s);
  std::printf(
      "export of %zu contacts: %.3f s the first time (CardDAV ids assigned), %.3f s "
      "after (target <= 1 s)\n",
      kCards, median(first_exports), median(exports));
  std::printf("kinrollctl peak RSS: %.1f MiB for %zu cards, %.1f MiB for %zu cards\n",
              median(small_rss), kSmallCards, median(big_rss), kCards);
  return 0;
}
