// The daemon ends with its session: SIGTERM, SIGINT or the loss of the session bus shut it down
// as one: the answers in progress are finished, the log is checkpointed into the database, the
// CardDAV port closes, one record says why, and the exit status is 0.

#include <SQLiteCpp/Database.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>

#include "batch_ops.hpp"
#include "carddav_fixture.hpp"
#include "main/shutdown.hpp"

namespace kinroll::testing {
namespace {

using namespace std::chrono_literals;

// True when something accepts TCP connections on 127.0.0.1:`port`.
bool port_open(std::uint16_t port) {
  const platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

struct Ending {
  const char* name;
  bool kill_bus;  // the private dbus-daemon is killed; otherwise the daemon gets `signal`
  int signal;
  const char* reason;
};

class SessionEndTest : public ServiceTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(SessionEndTest, TheDaemonShutsDownCleanly) {
  const CardDavEndpoint endpoint(harness_);
  ASSERT_TRUE(port_open(endpoint.port));
  // Writes for the log to hold when the end comes.
  ASSERT_EQ(outcome(call("ApplyBatch", [](batch::Writer& w) { batch::append_inserts(w, 2000); })),
            "ok");
  const std::filesystem::path wal = harness_.db_path().string() + "-wal";
  ASSERT_GT(std::filesystem::file_size(wal), 0u);

  if (GetParam().kill_bus) {
    harness_.bus().process().kill(SIGKILL);
  } else {
    harness_.daemon().kill(GetParam().signal);
  }
  ASSERT_EQ(harness_.daemon().wait_exit(kShutdownGrace + 2s), 0);

  const auto& out = harness_.daemon().output();
  EXPECT_NE(out.find(std::string(" info kinroll: shutting down: ") + GetParam().reason + "\n"),
            std::string::npos);
  EXPECT_EQ(count_of(out, "shutting down"), 1u);
  EXPECT_FALSE(port_open(endpoint.port));
  EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0)
      << std::filesystem::file_size(wal) << " bytes left in the log";
  auto db = harness_.open_db();
  EXPECT_EQ(db->execAndGet("PRAGMA integrity_check").getString(), "ok");
  EXPECT_EQ(db->execAndGet("SELECT count(*) FROM raw_contacts").getInt64(), 2000);
}

INSTANTIATE_TEST_SUITE_P(Endings, SessionEndTest,
                         ::testing::Values(Ending{"BusKilled", true, 0,
                                                  "session bus connection lost"},
                                           Ending{"Sigterm", false, SIGTERM, "SIGTERM"},
                                           Ending{"Sigint", false, SIGINT, "SIGINT"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

using SessionEndAnswerTest = ServiceTest;

TEST_F(SessionEndAnswerTest, ABatchInProgressIsAnsweredBeforeTheDaemonEnds) {
  constexpr std::size_t kInserts = 20000;
  auto& client = harness_.client();
  client.send(
      harness_.new_call("ApplyBatch", [](batch::Writer& w) { batch::append_inserts(w, kInserts); }),
      30s);
  // The bus library answers Ping itself, in the order the calls came: once it has, the batch
  // has been taken up.
  const auto ping = client.new_call("org.quorvel.Contacts1", "/org/quorvel/Contacts1",
                                    "org.freedesktop.DBus.Peer", "Ping");
  ASSERT_TRUE(client.call(ping).ok());
  harness_.daemon().kill(SIGTERM);

  const auto& replies = client.wait_for(1, 30s);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(describe(replies[0].get()), "return");
  EXPECT_EQ(harness_.daemon().wait_exit(kShutdownGrace + 2s), 0);
  EXPECT_EQ(db_int("SELECT count(*) FROM raw_contacts"), static_cast<std::int64_t>(kInserts));
}

}  // namespace
}  // namespace kinroll::testing
