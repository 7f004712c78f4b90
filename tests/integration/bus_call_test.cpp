// Outgoing calls, well-known names and the loss of the bus, on a BusConnection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "bus_client.hpp"
#include "platform/bus_connection.hpp"
#include "platform/bus_open.hpp"
#include "platform/bus_reader.hpp"
#include "platform/executors.hpp"
#include "private_bus.hpp"

namespace kinroll::testing {
namespace {

namespace asio = boost::asio;
using platform::BusConnection;
using platform::MessagePtr;

// A peer that swallows every message it gets, so calls to it stay unanswered; counts the
// calls of `member` it has seen.
class SilentPeer {
 public:
  // The filter keeps a raw pointer to this object, so the peer must stay at one address while its
  // client's bus lives. `member` is kept as a pointer too, and has to outlive the peer.
  SilentPeer(const std::string& address, const char* member) : client_(address), member_(member) {
    name_ = client_.unique_name();
    platform::check_bus(sd_bus_add_filter(client_.bus(), nullptr, &SilentPeer::swallow, this));
  }
  const std::string& name() const { return name_; }
  // Processes until a call of `member` has arrived; false on timeout.
  bool wait_for_call() {
    // The loop drains the bus first and sleeps only when sd_bus_process reports nothing left to
    // do. The sleep is at most 100,000 microseconds, so the 10 second deadline is looked at about
    // every tenth of a second even on a quiet bus.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (calls_ == 0 && std::chrono::steady_clock::now() < deadline) {
      if (platform::check_bus(sd_bus_process(client_.bus(), nullptr)) == 0) {
        sd_bus_wait(client_.bus(), 100'000);
      }
    }
    return calls_ > 0;
  }

 private:
  static int swallow(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
    auto& self = *static_cast<SilentPeer*>(userdata);
    if (sd_bus_message_is_method_call(message, nullptr, self.member_)) ++self.calls_;
    // A positive result tells sd-bus that the message is dealt with. With 0 it would go on to its
    // own handling and answer the call with an unknown-object or unknown-method error.
    return 1;
  }

  BusClient client_;
  const char* member_;
  std::string name_;
  int calls_ = 0;
};

class BusCallTest : public ::testing::Test {
 protected:
  // The connection is returned before start(), so that a test can still request a name first.
  std::shared_ptr<BusConnection> connect(const PrivateBus& bus) {
    return BusConnection::create(executors_.shared().get_executor(),
                                 platform::open_bus_at(bus.address()));
  }

  PrivateBus bus_;
  platform::Executors executors_{2, 1};
};

TEST_F(BusCallTest, AwaitedCallReturnsTheReply) {
  auto connection = connect(bus_);
  const auto own_name = connection->unique_name();
  connection->start();

  const auto names =
      run_on(connection->strand(), [&]() -> asio::awaitable<std::vector<std::string>> {
        // The reply stays in a local because the reader only borrows its pointer.
        auto reply = co_await connection->call(connection->new_method_call(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames"));
        co_return platform::MessageReader(reply.get()).read_strings();
      });
  EXPECT_NE(std::find(names.begin(), names.end(), "org.freedesktop.DBus"), names.end());
  // The connection's own unique name in the list shows that the bus had registered it when the
  // call was handled.
  EXPECT_NE(std::find(names.begin(), names.end(), own_name), names.end());
}

TEST_F(BusCallTest, ErrorReplyIsThrownWithItsName) {
  auto connection = connect(bus_);
  connection->start();

  const auto error = run_on(connection->strand(), [&]() -> asio::awaitable<std::string> {
    try {
      co_await connection->call(connection->new_method_call(
          "org.example.Nobody", "/org/example/Nobody", "org.example.Nobody", "Hello"));
    } catch (const platform::ErrorReply& reply) {
      co_return reply.name();
    }
    // Reached only if the call succeeds; the comparison below then fails with a readable text.
    co_return "no error";
  });
  EXPECT_EQ(error, "org.freedesktop.DBus.Error.ServiceUnknown");
}

TEST_F(BusCallTest, UnansweredCallTimesOutWithTheLibrarysError) {
  auto connection = connect(bus_);
  connection->start();
  // The peer has to be on the bus before the call, which is addressed to its unique name. A name
  // without an owner would bring an immediate error from the bus in place of a timeout.
  SilentPeer silent(bus_.address(), "Wait");

  const auto error = run_on(connection->strand(), [&]() -> asio::awaitable<std::string> {
    try {
      co_await connection->call(
          connection->new_method_call(silent.name().c_str(), "/org/example/Silent",
                                      "org.example.Silent", "Wait"),
          std::chrono::milliseconds(200));
    } catch (const platform::ErrorReply& reply) {
      co_return reply.name() + ": " + reply.what();
    }
    co_return "answered";
  });
  EXPECT_EQ(error, "org.freedesktop.DBus.Error.NoReply: Method call timed out");
}

TEST_F(BusCallTest, RequestedNameIsOwnedAndCannotBeTakenByAnotherConnection) {
  auto owner = connect(bus_);
  owner->request_name("org.example.Owned");
  owner->start();

  BusClient client(bus_.address());
  auto ask = client.new_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "GetNameOwner");
  platform::MessageWriter(ask.get()).append("org.example.Owned");
  const auto reply = client.call(ask);
  ASSERT_TRUE(reply.ok()) << reply.error_name;
  // GetNameOwner answers with the unique name behind a well-known one, so the two strings match
  // only if `owner` itself holds org.example.Owned. Its name is read on its strand because the
  // connection is already running.
  EXPECT_EQ(platform::MessageReader(reply.message.get()).read_string(),
            run_on(owner->strand(),
                   [&]() -> asio::awaitable<std::string> { co_return owner->unique_name(); }));

  auto second = connect(bus_);
  try {
    // Asking for a name that another connection holds, without queueing or replacing, gives EEXIST
    // in sd-bus; the text is the system's message for that errno.
    second->request_name("org.example.Owned");
    FAIL() << "a second owner was granted the name";
  } catch (const platform::BusError& error) {
    EXPECT_EQ(error.error(), EEXIST);
    EXPECT_STREQ(error.what(), "File exists");
  }
}

TEST_F(BusCallTest, LostBusFailsPendingCallsAndLaterSendsButNotTheProcess) {
  // This test needs a bus of its own that it can destroy halfway; bus_ stays up for the last part.
  auto doomed = std::make_unique<PrivateBus>();
  auto connection = connect(*doomed);
  connection->start();
  SilentPeer silent(doomed->address(), "Wait");

  // A future lets the test thread go on while the call is pending: it still has to run the peer
  // and then take the bus away. The coroutine refers to locals of the test, which therefore have
  // to live until it has finished.
  auto outcome = asio::co_spawn(
      connection->strand(),
      [&]() -> asio::awaitable<std::string> {
        std::string text;
        try {
          co_await connection->call(connection->new_method_call(
              silent.name().c_str(), "/org/example/Silent", "org.example.Silent", "Wait"));
          text = "answered";
        } catch (const platform::ErrorReply& reply) {
          text = reply.name() + ": " + reply.what();
        }
        // Runs after the pending call has failed, on the same connection, and adds its outcome to
        // the same string. One comparison thus checks both failures and their order.
        try {
          connection->emit_signal("/org/example/Silent", "org.example.Silent", "Gone");
          text += "; sent";
        } catch (const platform::BusError& error) {
          text += std::string("; emit: ") + error.what();
        }
        co_return text;
      },
      asio::use_future);
  // The bus may go only after the call has reached the peer. Otherwise the call could fail while
  // being sent, which is a different error from losing a pending reply.
  ASSERT_TRUE(silent.wait_for_call());
  doomed.reset();

  // The wait is bounded so that a call which is never completed fails the test here, where get()
  // alone would block.
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(outcome.get(),
            "org.freedesktop.DBus.Error.NoReply: Connection terminated; "
            "emit: Transport endpoint is not connected");

  // The executor carries on: another connection still works.
  auto other = connect(bus_);
  // This connection shares executors_ with the lost one but talks to bus_, so it works only if the
  // failure left the executor's threads running.
  other->start();
  EXPECT_FALSE(run_on(other->strand(), [&]() -> asio::awaitable<std::string> {
                 co_return other->unique_name();
               }).empty());
}

}  // namespace
}  // namespace kinroll::testing
