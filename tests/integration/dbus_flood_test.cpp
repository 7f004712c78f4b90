// A client that sends many calls and reads none of the replies: the daemon answers the other
// clients meanwhile and stays small, and once the flooding client reads, every one of its calls
// has its answer: the list, or a refusal that says what to do.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "bench_figures.hpp"
#include "contact_fill.hpp"
#include "dbus/call_bounds.hpp"
#include "service_fixture.hpp"

namespace kinroll::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kContacts = 5000;
constexpr int kFloodCalls = 1000;
// Generous: a point read waits for one list at most, some milliseconds at this size.
constexpr auto kAnsweredWithin = std::chrono::seconds(5);
// Unbounded, the flood took the daemon to some 800 MiB. The address sanitizer keeps up to 256 MiB
// of freed memory in quarantine before it reuses any.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kGrowthMiB = 100 + 256;
#else
constexpr double kGrowthMiB = 100;
#endif
constexpr std::size_t kAdmitted = dbus::kClientCallsRunning + dbus::kClientCallsWaiting;

const std::string kRefusal =
    "error org.quorvel.Contacts1.Error.LimitsExceeded: too many calls unanswered: this client "
    "may have " +
    std::to_string(kAdmitted) +
    " calls waiting for their replies at a time; read the replies to earlier calls before "
    "sending more";

class FloodTest : public ServiceTest {
 protected:
  FloodTest()
      : ServiceTest([](const std::filesystem::path& home) { fill_contacts(home, kContacts); },
                    /*desktop_limits=*/true) {}

  platform::MessagePtr list_call(BusClient& client) {
    auto call = client.new_call("org.quorvel.Contacts1", "/org/quorvel/Contacts1",
                                "org.quorvel.Contacts1", "QueryContactsFull");
    platform::MessageWriter(call.get()).append("");
    return call;
  }

  double rss_mib() { return process_status_mib(harness_.daemon().pid(), "VmRSS").value_or(0); }
};

std::size_t entries_in(sd_bus_message* list) {
  platform::MessageReader reader(list);
  if (!reader.enter_array("(ussbsis)")) return 0;
  std::size_t count = 0;
  for (; !reader.at_end(); ++count) reader.skip();
  return count;
}

TEST_F(FloodTest, OthersAreAnsweredMeanwhileAndEveryFloodingCallIsAnsweredOnceItReads) {
  const double before = rss_mib();
  BusClient flooding(harness_.bus().address());
  for (int i = 0; i < kFloodCalls; ++i) flooding.send(list_call(flooding), std::chrono::minutes(5));
  ASSERT_GE(sd_bus_flush(flooding.bus()), 0);

  double peak = 0;
  for (std::uint32_t id = 1; id <= 100; ++id) {
    const auto begin = Clock::now();
    const auto reply = harness_.client().call(
        harness_.new_call("GetRawContact", [&](platform::MessageWriter& w) { w.append(id); }),
        std::chrono::seconds(60));
    const auto took = Clock::now() - begin;
    ASSERT_EQ(outcome(reply), "ok");
    EXPECT_LT(took, kAnsweredWithin) << "call " << id;
    peak = std::max(peak, rss_mib());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LT(peak, before + kGrowthMiB);

  const auto& answers = flooding.wait_for(kFloodCalls, std::chrono::minutes(5));
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kFloodCalls));
  std::size_t lists = 0;
  std::size_t refused = 0;
  for (const auto& answer : answers) {
    const auto described = describe(answer.get());
    if (described == "return") {
      EXPECT_EQ(entries_in(answer.get()), static_cast<std::size_t>(kContacts));
      ++lists;
    } else {
      EXPECT_EQ(described, kRefusal);
      ++refused;
    }
  }
  // It sent its calls far faster than they are answered: those it may have unanswered ran.
  EXPECT_GE(lists, kAdmitted);
  EXPECT_GT(refused, 0u);
  // One warning, not one per refused call.
  const auto& log = harness_.daemon().output();
  const std::string warning = "warning kinroll: D-Bus client " + flooding.unique_name() +
                              " is refused calls: " + kRefusal.substr(kRefusal.find("too many"));
  EXPECT_NE(log.find(warning + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("is refused calls"), log.rfind("is refused calls"));
  // Having read its replies, it is served again.
  EXPECT_EQ(outcome(flooding.call(list_call(flooding))), "ok");
}

}  // namespace
}  // namespace kinroll::testing
