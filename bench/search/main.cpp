// kinrollctl's people commands, end to end (process start to exit) on a running daemon with a
// private bus and home, each figure the median of its runs:
//   - `search` on 100,000 contacts (target <= 100 ms): a rare name, a common one, two words,
//     a phone number (which the daemon matches);
//   - `email --parsable` on 10,000 contacts (target <= 20 ms: mail clients run it at every
//     completion): an address being typed, a name;
//   - the same `email` and `search` on 100,000 contacts, and `phone --parsable` on 10,000.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bench_figures.hpp"
#include "people_cards.hpp"
#include "service_fixture.hpp"
#include "temp_dir.hpp"
#include "timed_run.hpp"

using namespace kinroll::bench;
using kinroll::testing::load_average;
using kinroll::testing::median;

namespace {

constexpr int kRuns = 15;

struct Query {
  std::vector<std::string> args;
  const char* what;
};

// A running daemon holding `count` generated people.
struct Book {
  explicit Book(std::size_t count) {
    write_people(dir.path() / "people.vcf", count);
    const auto imported = run({"import", (dir.path() / "people.vcf").string()});
    if (imported.status != 0) {
      std::cerr << "import failed:\n" << imported.output;
      std::exit(1);
    }
  }

  TimedRun run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KINROLLCTL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_timed(
        argv, kinroll::testing::daemon_environment(harness.home().path(), harness.bus().address()));
  }

  // Prints the median of kRuns runs of `query` (after one to warm the caches).
  double measure(const Query& query, std::size_t count) {
    const auto first = run(query.args);
    if (first.status != 0) {
      std::cerr << "kinrollctl failed:\n" << first.output;
      std::exit(1);
    }
    std::size_t lines = 0;
    for (const char c : first.output) lines += c == '\n' ? 1 : 0;
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) times.push_back(run(query.args).seconds * 1000);
    const double ms = median(times);
    std::string command;
    for (const auto& arg : query.args) command += (command.empty() ? "" : " ") + arg;
    std::printf("  %-44s %7.1f ms  (%zu contacts, %zu lines: %s)\n", command.c_str(), ms, count,
                lines, query.what);
    return ms;
  }

  kinroll::testing::TempDir dir;
  kinroll::testing::ServiceHarness harness;
};

}  // namespace

int main() {
  std::printf("load average %s, median of %d runs each\n", load_average().c_str(), kRuns);
  double search_worst = 0;
  double email_worst = 0;
  {
    Book book(10000);
    std::printf("10,000 contacts:\n");
    for (const Query& query : {Query{{"email", "--parsable", "person123"}, "an address typed"},
                               Query{{"email", "--parsable", "lukasz"}, "a name"},
                               Query{{"email", "--parsable", "oberg zoe"}, "two words"}}) {
      email_worst = std::max(email_worst, book.measure(query, 10000));
    }
    book.measure({{"phone", "--parsable", "olav"}, "a name"}, 10000);
    book.measure({{"search", "zoe"}, "a common name"}, 10000);
  }
  {
    Book book(100000);
    std::printf("100,000 contacts:\n");
    for (const Query& query : {Query{{"search", "person4711@"}, "one address"},
                               Query{{"search", "łukasz"}, "a common name, accented"},
                               Query{{"search", "ODEGAARD", "olav"}, "two words, folded"},
                               Query{{"search", "+49 151 1004711"}, "a number"}}) {
      search_worst = std::max(search_worst, book.measure(query, 100000));
    }
    book.measure({{"email", "--parsable", "person123"}, "an address typed"}, 100000);
  }
  std::printf("search on 100,000 contacts: %.1f ms at worst of the queries (target <= 100 ms)\n",
              search_worst);
  std::printf("email on 10,000 contacts: %.1f ms at worst of the queries (target <= 20 ms)\n",
              email_worst);
  return 0;
}
