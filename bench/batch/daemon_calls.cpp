/*
 * Builds and times the benchmark's calls to the daemon and reads the daemon's memory figures from
 * its process status. A batch is built first and handed to timed_batch later, so marshalling its
 * operations stays out of the measured time; list_all builds, sends and parses its own call. A
 * failed call or a missing figure goes through fail(), which ends the run, so a figure that is
 * returned comes from a call that succeeded.
 */
#include "daemon_calls.hpp"

#include <chrono>
#include <string>
#include <thread>

#include "bench_figures.hpp"
#include "platform/bus_reader.hpp"
#include "platform/bus_writer.hpp"

namespace kinroll::bench {

platform::MessagePtr batch_call(const DesktopSession& session, testing::BusClient& client,
                                const std::vector<Person>& all) {
  auto call = session.new_call(client, "ApplyBatch");
  platform::MessageWriter writer(call.get());
  write_ops(writer, all);
  return call;
}

double timed_batch(testing::BusClient& client, const platform::MessagePtr& call, std::size_t ops) {
  const auto begin = Clock::now();
  const auto reply = client.call(call, std::chrono::minutes(10));
  // The clock is read before the reply is checked, so walking through one result per operation is
  // not timed.
  const double ms = millis_since(begin);
  if (!reply.ok()) fail("ApplyBatch failed: " + reply.error_name + ": " + reply.error_message);
  if (count_results(reply) != ops) fail("ApplyBatch returned too few results");
  return ms;
}

Listing list_all(DesktopSession& session) {
  auto call = session.new_call(session.client(), "QueryContactsFull");
  platform::MessageWriter(call.get()).append("");
  const auto begin = Clock::now();
  const auto reply = session.client().call(call, std::chrono::minutes(5));
  Listing listing;
  listing.ms = millis_since(begin);
  if (!reply.ok()) fail("QueryContactsFull failed: " + reply.error_message);
  platform::MessageReader reader(reply.message.get());
  if (!reader.enter_array("(ussbsis)")) fail("QueryContactsFull replied without a list");
  // The fields must be read in signature order, u s s b s i s. Checking the fifth one catches
  // contacts that are listed without their number, which the count alone would miss.
  while (reader.enter_struct("ussbsis")) {
    reader.read<std::uint32_t>();
    reader.read_string();
    reader.read_string();
    reader.read<bool>();
    if (reader.read_string().empty()) fail("QueryContactsFull lost a phone number");
    reader.read<std::int32_t>();
    reader.read_string();
    reader.exit();
    ++listing.contacts;
  }
  return listing;
}

namespace {

double status_mib(pid_t pid, const std::string& field) {
  const auto mib = testing::process_status_mib(pid, field);
  if (!mib) fail("no " + field + " for process " + std::to_string(pid));
  return *mib;
}

}  // namespace

double rss_mib(pid_t pid) {
  return status_mib(pid, "VmRSS");
}

double peak_rss_mib(pid_t pid) {
  return status_mib(pid, "VmHWM");
}

// Without a reset, peak_rss_mib would still report the peak of an earlier job.
void reset_peak(pid_t pid) {
  if (!testing::reset_peak_rss(pid)) {
    fail("cannot reset the peak resident memory of process " + std::to_string(pid));
  }
}

double settled_rss_mib(pid_t pid) {
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return rss_mib(pid);
}

}  // namespace kinroll::bench
