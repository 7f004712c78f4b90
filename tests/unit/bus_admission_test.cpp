// The bounds on the calls a connection's clients have asked for and not yet been answered: the
// replies a peer has not read hold its next calls back, and the clients over a shared bound take
// turns.

#include "platform/bus_admission.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <systemd/sd-id128.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/bus_connection.hpp"
#include "platform/bus_error.hpp"
#include "platform/bus_reader.hpp"
#include "platform/executors.hpp"

namespace kinroll::platform {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr const char* kPath = "/org/example/Test";
constexpr const char* kInterface = "org.example.Test";
// More than the socket takes at once, so each reply waits in the write queue until the peer
// reads.
constexpr std::uint32_t kReplyBytes = 24 * 1024 * 1024;
constexpr int kCalls = 6;

BusPtr peer_end(int fd, bool server) {
  sd_bus* raw = nullptr;
  check_bus(sd_bus_new(&raw));
  auto bus = BusPtr::adopt(raw);
  check_bus(sd_bus_set_fd(bus.get(), fd, fd));
  if (server) {
    sd_id128_t id;
    check_bus(sd_id128_randomize(&id));
    check_bus(sd_bus_set_server(bus.get(), 1, id));
  }
  check_bus(sd_bus_set_anonymous(bus.get(), 1));
  check_bus(sd_bus_start(bus.get()));
  return bus;
}

int collect(sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
  static_cast<std::vector<MessagePtr>*>(userdata)->push_back(MessagePtr::ref(reply));
  return 1;
}

// A service on one end of a socket pair, a peer on the other that sends calls and reads
// nothing until it is told to.
class UnreadRepliesTest : public ::testing::Test {
 protected:
  UnreadRepliesTest() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
      throw BusError(errno);
    }
    // Each end's bus closes its descriptor.
    service_ = BusConnection::create(executors_.shared().get_executor(), peer_end(fds[0], true));
    BusInterface interface(kInterface);
    interface.method("Big", "", "ay", [this](MethodCall call) -> asio::awaitable<MessagePtr> {
      ++runs_;
      const std::vector<std::uint8_t> bytes(kReplyBytes, 7);
      co_return call.build_return([&](MessageWriter& writer) { writer.append_bytes(bytes); });
    });
    service_->add_interface(kPath, std::move(interface));
    // One call at a time, and the replies of one hold the next back.
    service_->limit_calls({1, 16, 1, 16, 1024 * 1024, 1024 * 1024, "org.example.Error.Busy"});
    service_->start();
    peer_ = peer_end(fds[1], false);
  }
  ~UnreadRepliesTest() override { service_->close(); }

  Executors executors_{1, 1};
  std::shared_ptr<BusConnection> service_;
  BusPtr peer_;
  std::atomic<int> runs_{0};
};

TEST_F(UnreadRepliesTest, ACallWaitsWhileTheRepliesBeforeItAreUnreadAndRunsOnceTheyAreRead) {
  std::vector<MessagePtr> replies;
  for (int i = 0; i < kCalls; ++i) {
    sd_bus_message* raw = nullptr;
    check_bus(sd_bus_message_new_method_call(peer_.get(), &raw, nullptr, kPath, kInterface, "Big"));
    const auto call = MessagePtr::adopt(raw);
    check_bus(sd_bus_call_async(peer_.get(), nullptr, call.get(), &collect, &replies,
                                std::chrono::microseconds(std::chrono::minutes(2)).count()));
  }
  check_bus(sd_bus_flush(peer_.get()));

  const auto first = Clock::now() + std::chrono::seconds(10);
  while (runs_ == 0 && Clock::now() < first)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A while in which the calls would all have run without the bound.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(runs_, 1);

  const auto deadline = Clock::now() + std::chrono::minutes(1);
  while (replies.size() < kCalls && Clock::now() < deadline) {
    if (check_bus(sd_bus_process(peer_.get(), nullptr)) == 0) {
      check_bus(sd_bus_wait(peer_.get(), 100'000));
    }
  }
  ASSERT_EQ(replies.size(), static_cast<std::size_t>(kCalls));
  for (const auto& reply : replies) {
    ASSERT_FALSE(sd_bus_message_is_method_error(reply.get(), nullptr));
    EXPECT_EQ(MessageReader(reply.get()).read_bytes().size(), kReplyBytes);
  }
  EXPECT_EQ(runs_, kCalls);
}

// Calls identified by the method body they carry.
const MethodBody kBodies[6];

WaitingCall call(int n) {
  return {&kBodies[n], {}};
}

TEST(CallAdmissionTest, ClientsOverTheSharedBoundTakeTurnsAndOneThatLeavesGivesUpItsCalls) {
  CallAdmission admission({2, 8, 2, 8, 1 << 20, 1 << 20, "org.example.Error.Busy"});
  using Verdict = CallAdmission::Verdict;
  EXPECT_EQ(admission.arrive(":1.1", call(0)), Verdict::Run);
  EXPECT_EQ(admission.arrive(":1.1", call(1)), Verdict::Run);
  // All running slots are :1.1's now.
  EXPECT_EQ(admission.arrive(":1.1", call(2)), Verdict::Wait);
  EXPECT_EQ(admission.arrive(":1.1", call(3)), Verdict::Wait);
  EXPECT_EQ(admission.arrive(":1.2", call(4)), Verdict::Wait);
  EXPECT_EQ(admission.arrive(":1.3", call(5)), Verdict::Wait);
  EXPECT_FALSE(admission.next());

  const auto started = [&] {
    auto next = admission.next();
    return next ? next->client + " " + std::to_string(next->call.body - kBodies) : "none";
  };
  admission.finished(":1.1");
  EXPECT_EQ(started(), ":1.1 2");
  admission.finished(":1.1");
  EXPECT_EQ(started(), ":1.2 4");  // not :1.1 again
  EXPECT_EQ(started(), "none");
  EXPECT_EQ(admission.gone(":1.3"), 1u);
  admission.finished(":1.1");
  EXPECT_EQ(started(), ":1.1 3");
  EXPECT_EQ(admission.waiting(), 0u);
}

}  // namespace
}  // namespace kinroll::platform
