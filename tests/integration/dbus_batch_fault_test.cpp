#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <ostream>

#include "batch_ops.hpp"
#include "service_fixture.hpp"

namespace kinroll::testing {
namespace {

using namespace batch;
using namespace std::chrono_literals;

// Long enough for a large batch in a sanitizer build; a hang still ends the test.
constexpr auto kLargeBatchTimeout = std::chrono::minutes(5);

class BatchFaultTest : public ServiceTest {
 protected:
  void SetUp() override {
    // The client's own default would give up on a large batch long before the daemon does.
    sd_bus_set_method_call_timeout(
        harness_.client().bus(),
        std::chrono::duration_cast<std::chrono::microseconds>(kLargeBatchTimeout).count());
  }

  void send_inserts(std::size_t count) {
    harness_.client().send(
        harness_.new_call("ApplyBatch", [&](Writer& w) { append_inserts(w, count); }));
  }

  std::uintmax_t wal_size() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(harness_.db_path().string() + "-wal", error);
    return error ? 0 : size;
  }

  // Keeps the client's connection going (so the large request is written out) until the
  // daemon's transaction has spilled pages into the WAL; false when the batch's reply came
  // first or nothing happened in time.
  bool wait_until_batch_writes(std::uintmax_t wal_before) {
    const auto deadline = std::chrono::steady_clock::now() + kLargeBatchTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!harness_.client().wait_for(1, 1ms).empty()) return false;
      if (wal_size() > wal_before + 256 * 1024) return true;
    }
    return false;
  }

  std::int64_t counter() const {
    return db_int("SELECT value FROM sync_state WHERE key = 'change_counter'");
  }

  // Counts and counter, as another process reads them.
  std::string state() const {
    return "counter=" + std::to_string(counter()) +
           " contacts=" + std::to_string(db_int("SELECT COUNT(*) FROM contacts")) +
           " raw_contacts=" + std::to_string(db_int("SELECT COUNT(*) FROM raw_contacts")) +
           " data=" + std::to_string(db_int("SELECT COUNT(*) FROM data")) +
           " change_log=" + std::to_string(db_int("SELECT COUNT(*) FROM change_log"));
  }
};

TEST_F(BatchFaultTest, HugeBatchCommitsOnceWhileOtherClientsAreStillAnswered) {
  constexpr std::size_t kOps = 100'000;
  BusClient other(harness_.bus().address());
  const auto wal_before = wal_size();
  send_inserts(kOps);
  ASSERT_TRUE(wait_until_batch_writes(wal_before)) << "the batch was never seen running";

  // GetRawContact from the other client, with `write` filling in the argument.
  auto other_call = [&](const std::function<void(Writer&)>& write) {
    auto message = other.new_call("org.quorvel.Contacts1", "/org/quorvel/Contacts1",
                                  "org.quorvel.Contacts1", "GetRawContact");
    Writer writer(message.get());
    write(writer);
    return other.call(message, kLargeBatchTimeout);
  };
  // Refused while the call is decoded: it needs no store lock and must not wait for the batch.
  EXPECT_EQ(other_call([](Writer& w) { w.append("1"); }).error_name,
            "org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_EQ(counter(), 0) << "the refusal waited for the batch to commit";
  // A store job queues behind the batch and sees all of it.
  EXPECT_EQ(outcome(other_call([](Writer& w) { w.append(std::uint32_t{kOps}); })), "ok");

  const auto& arrived = harness_.client().wait_for(1, kLargeBatchTimeout);
  ASSERT_EQ(arrived.size(), 1u);
  const auto results = results_of(arrived.front().get());
  ASSERT_EQ(results.size(), kOps);
  EXPECT_EQ(results.front(), id_result(1));
  EXPECT_EQ(results.back(), id_result(std::uint32_t{kOps}));

  EXPECT_EQ(state(), "counter=1 contacts=100000 raw_contacts=100000 data=0 change_log=100000");
  EXPECT_EQ(db_int("SELECT COUNT(*) FROM change_log WHERE counter = 1 AND change_kind = 'put'"),
            100'000);
  EXPECT_EQ(db_int("SELECT COUNT(DISTINCT created_at) FROM raw_contacts"), 1);
}

TEST_F(BatchFaultTest, KillDuringLargeBatchLeavesTheDatabaseAsBefore) {
  {
    auto reply = call("ApplyBatch", [](Writer& w) {
      append_ops(w, {{"insert_raw", "", {{"display_name", text("Ann")}}},
                     {"add_data", "@0", {{"mimetype", text(kPhone)}, {"number", text("1")}}},
                     {"insert_raw", ""}});
    });
    ASSERT_TRUE(reply.ok()) << outcome(reply);
  }
  const auto before = state();
  ASSERT_EQ(before, "counter=1 contacts=2 raw_contacts=2 data=1 change_log=2");

  const auto wal_before = wal_size();
  send_inserts(200'000);
  ASSERT_TRUE(wait_until_batch_writes(wal_before)) << "the batch was never seen running";
  harness_.daemon().kill(SIGKILL);
  EXPECT_EQ(harness_.daemon().wait_exit(), 128 + SIGKILL);

  EXPECT_EQ(state(), before);

  // A new daemon opens the same database and carries on from the old counter.
  ChildProcess again(daemon_command(),
                     daemon_environment(harness_.home().path(), harness_.bus().address()));
  ASSERT_TRUE(again.wait_for_output(kServiceRegistered)) << again.output();
  auto reply = call("ApplyBatch", [](Writer& w) { append_ops(w, {{"insert_raw", ""}}); });
  ASSERT_TRUE(reply.ok()) << outcome(reply);
  EXPECT_EQ(results_of(reply.message.get()), std::vector<std::string>{id_result(3)});
  EXPECT_EQ(state(), "counter=2 contacts=3 raw_contacts=3 data=1 change_log=3");
}

// Another process holds the database's write lock for longer than the daemon's busy timeout.
struct LockedOut {
  const char* name;
  std::vector<Op> ops;
  const char* message;
};

void PrintTo(const LockedOut& locked_out, std::ostream* out) {
  *out << locked_out.name;
}

class LockedOutBatchTest : public BatchFaultTest,
                           public ::testing::WithParamInterface<LockedOut> {};

TEST_P(LockedOutBatchTest, FailsWithInternalAndLeavesNoTrace) {
  {
    auto reply = call("ApplyBatch", [](Writer& w) { append_ops(w, {{"insert_raw", ""}}); });
    ASSERT_TRUE(reply.ok()) << outcome(reply);
  }
  const auto before = state();
  watch_signals();
  {
    SQLite::Database writer(harness_.db_path().string(), SQLite::OPEN_READWRITE);
    writer.exec("BEGIN IMMEDIATE");
    const auto reply = call("ApplyBatch", [&](Writer& w) { append_ops(w, GetParam().ops); });
    EXPECT_EQ(outcome(reply),
              std::string("error org.quorvel.Contacts1.Error.Internal: ") + GetParam().message);
    writer.exec("ROLLBACK");
  }
  EXPECT_EQ(state(), before);
  EXPECT_EQ(collected_now(), std::vector<std::string>{}) << "no signal";

  auto reply = call("ApplyBatch", [](Writer& w) { append_ops(w, {{"insert_raw", ""}}); });
  ASSERT_TRUE(reply.ok()) << outcome(reply);
  EXPECT_EQ(results_of(reply.message.get()), std::vector<std::string>{id_result(2)});
  EXPECT_EQ(counter(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LockedOutBatchTest,
    ::testing::Values(LockedOut{"DuringAnOperation",
                                {{"update_raw", "1", {{"display_name", text("Ann")}}}},
                                "operation #0 (update_raw): sqlite: database is locked"},
                      // With nothing to write before it, the counter bump is the first write.
                      LockedOut{"AtTheCounterBump", {}, "sqlite: database is locked"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace kinroll::testing
