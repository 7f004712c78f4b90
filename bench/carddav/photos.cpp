/*
 * Fills a daemon with contacts that carry large photos, then times a multiget and a
 * sync-collection over one HTTP connection and prints the figures. An untimed sync runs first,
 * because it supplies the uid that the multiget repeats and the token that the timed sync is
 * checked against. The write measurement comes last, since it adds contacts and would upset the
 * count and token expected before it.
 */
#include "photos.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_figures.hpp"
#include "carddav_fixture.hpp"
#include "dav_requests.hpp"
#include "fill.hpp"
#include "service_fixture.hpp"
#include "writes_during.hpp"

namespace kinroll::bench_carddav {

namespace {

constexpr int kPhotoContacts = 40;
constexpr std::size_t kPhotoBytes = 1000000;
constexpr std::size_t kNamedTimes = 800;
constexpr int kTrials = 5;

// The medians of one request's trials, and the most the daemon's memory rose in any of them.
struct Figures {
  double median_ms = 0;
  double peak_rise_mib = 0;
  // Belongs to the trial with the largest rise, so the two memory figures describe the same run;
  // both stay 0 if memory never rose.
  double before_mib = 0;
  std::size_t answer_bytes = 0;
};

Figures time_request(pid_t daemon, testing::HttpConnection& connection, const std::string& request,
                     const testing::Expected& expected, const char* what) {
  Figures figures;
  std::vector<double> times;
  for (int trial = 0; trial < kTrials; ++trial) {
    // The kernel keeps VmHWM as a lasting high-water mark, so without this reset an earlier
    // trial's peak would count towards this one.
    testing::reset_peak_rss(daemon);
    const double before = testing::process_status_mib(daemon, "VmRSS").value_or(0);
    const auto timed = testing::exchange(connection, request, std::chrono::minutes(5));
    const double peak = testing::process_status_mib(daemon, "VmHWM").value_or(0);
    // Runs after the peak is read and outside the timed exchange, so checking a huge body adds
    // nothing to the figures.
    testing::check_multistatus(timed.response, expected, what);
    times.push_back(timed.ms);
    if (peak - before > figures.peak_rise_mib) {
      figures.peak_rise_mib = peak - before;
      figures.before_mib = before;
    }
    figures.answer_bytes = timed.response.body.size();
  }
  figures.median_ms = testing::median(times);
  return figures;
}

// Uses decimal units, unlike the MiB of the memory figures: 1000000 bytes gives "1.0 MB", 2500
// gives "2.5 KB".
std::string size_text(std::size_t bytes) {
  char text[32];
  if (bytes >= 1000000) {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1e3);
  }
  return text;
}

void print_figures(const char* what, std::size_t request_bytes, const Figures& figures,
                   const char* before_the_change) {
  std::printf(
      "  %s: request %s, answer %s, median %.1f ms, daemon peak %.1f MiB over its %.0f MiB, "
      "n=%d  (%s)\n",
      what, size_text(request_bytes).c_str(), size_text(figures.answer_bytes).c_str(),
      figures.median_ms, figures.peak_rise_mib, figures.before_mib, kTrials, before_the_change);
  // Shows each line before the next long measurement starts, even when stdout is a pipe and fully
  // buffered.
  std::fflush(stdout);
}

}  // namespace

void measure_photos() {
  std::printf("%d contacts with a photo of %zu bytes each (load average %s)\n", kPhotoContacts,
              kPhotoBytes, testing::load_average().c_str());
  testing::ServiceHarness harness;
  const pid_t daemon = harness.daemon().pid();
  const testing::CardDavEndpoint endpoint(harness);
  add_photo_contacts(harness, kPhotoContacts, kPhotoBytes);
  const testing::DavRequests requests(testing::basic_authorization("quorvel", endpoint.token));
  testing::HttpConnection connection(endpoint.port);

  const auto sync = requests.sync("", false);
  const auto listed = testing::exchange(connection, sync, std::chrono::minutes(1));
  const auto uids = testing::uids_in(listed.response.body);
  // Also guarantees that uids.front() below has an element to return.
  if (uids.size() != static_cast<std::size_t>(kPhotoContacts)) {
    throw std::runtime_error("sync-collection listed " + std::to_string(uids.size()) +
                             " contacts, expected " + std::to_string(kPhotoContacts));
  }
  const auto token = testing::sync_token_in(listed.response.body);

  // The same uid 800 times: with photos of 1000000 bytes, the answer carries 800 MB of photo data
  // before any text encoding. The check expects 800 vCards, so repeats must not be collapsed.
  const std::vector<std::string> named(kNamedTimes, uids.front());
  const auto multiget = requests.multiget(named);
  print_figures("multiget naming one contact 800 times", multiget.size(),
                time_request(daemon, connection, multiget, {kNamedTimes, kNamedTimes, {}, {}},
                             "multiget of one contact"),
                "before: 9.4 s, 1.08 GB");
  print_figures(
      "sync-collection from empty token, no vCards", sync.size(),
      time_request(daemon, connection, sync, {uids.size(), 0, token, {}}, "sync without vCards"),
      "before: 2.6 s, 85 MB more");
  // New persons are numbered from 40, the count of photo contacts.
  print_writes(
      writes_during_multiget(harness, endpoint.port, multiget, kNamedTimes, kPhotoContacts),
      "a multiget naming one contact 800 times (before: 3.9 s)");
}

}  // namespace kinroll::bench_carddav
