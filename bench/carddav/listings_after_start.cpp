/*
 * Starts one daemon after another, each on its own copy of a served database, and times listings
 * over a single connection to it. Each run rests, notes the daemon's memory, takes the first
 * listing and then the later ones, rests again and records how the memory changed. An extra
 * listing before the first timed one would spoil that figure.
 */
#include "listings_after_start.hpp"

#include <chrono>
#include <string>
#include <thread>

#include "answer_memory.hpp"
#include "bench_figures.hpp"
#include "carddav_fixture.hpp"
#include "contact_fill.hpp"
#include "dav_requests.hpp"
#include "service_fixture.hpp"

namespace kinroll::bench_carddav {

namespace {

constexpr int kRepeats = 3;

}  // namespace

ListingsAfterStart listings_after_start(const std::filesystem::path& served, std::size_t contacts,
                                        int starts) {
  ListingsAfterStart figures;
  for (int start = 0; start < starts; ++start) {
    testing::ServiceHarness harness([&served](const std::filesystem::path& home) {
      const auto db = testing::database_in(home);
      std::filesystem::create_directories(db.parent_path());
      std::filesystem::copy_file(served, db);
    });
    const pid_t daemon = harness.daemon().pid();
    const testing::CardDavEndpoint endpoint(harness);
    const testing::DavRequests requests(testing::basic_authorization("quorvel", endpoint.token));
    testing::HttpConnection connection(endpoint.port);
    const auto propfind = requests.propfind_addressbook("1");
    const auto sync = requests.sync("", false);
    const auto list = [&](const std::string& request, bool is_sync) {
      const auto timed = testing::exchange(connection, request, std::chrono::minutes(5));
      // PROPFIND Depth 1 also answers for the address book itself, so 5,000 contacts give 5,001
      // responses, and a sync 5,000.
      testing::check_multistatus(
          timed.response, {is_sync ? contacts : contacts + 1, 0, std::nullopt, {}},
          is_sync ? "sync-collection after a start" : "PROPFIND Depth 1 after a start");
      return timed.ms;
    };
    std::this_thread::sleep_for(kAtRest);
    const double before = testing::process_status_mib(daemon, "VmRSS").value_or(0);
    if (start % 2 == 0) {
      figures.first_propfind.push_back(list(propfind, false));
    } else {
      figures.first_sync.push_back(list(sync, true));
    }
    // Whichever kind came first, the other kind's opening request falls in here and counts as a
    // later one. Six starts give 3 first times and 18 later ones of each kind.
    for (int i = 0; i < kRepeats; ++i) {
      figures.again_propfind.push_back(list(propfind, false));
      figures.again_sync.push_back(list(sync, true));
    }
    std::this_thread::sleep_for(kAtRest);
    figures.kept_mib.push_back(testing::process_status_mib(daemon, "VmRSS").value_or(0) - before);
  }
  return figures;
}

}  // namespace kinroll::bench_carddav
