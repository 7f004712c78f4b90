// An object exported on a BusConnection, driven by a plain client over a private bus.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "bus_client.hpp"
#include "platform/bus_connection.hpp"
#include "platform/bus_open.hpp"
#include "platform/error_chain.hpp"
#include "platform/executors.hpp"
#include "private_bus.hpp"

namespace kinroll::testing {
namespace {

namespace asio = boost::asio;
using platform::BusConnection;
using platform::BusInterface;
using platform::MessagePtr;
using platform::MessageWriter;
using platform::MethodCall;

constexpr const char* kPath = "/org/example/Test";
constexpr const char* kInterface = "org.example.Test";
// The XML comment makes this text unlike anything sd-bus would generate, so a test can tell who
// answered.
constexpr const char* kIntrospection = "<node><!-- served by hand --></node>";

class BusServiceTest : public ::testing::Test {
 protected:
  // The future is shared because several Gated calls may wait on the same gate.
  BusServiceTest() : gate_(release_.get_future().share()) {
    service_ = BusConnection::create(executors_.shared().get_executor(),
                                     platform::open_bus_at(bus_.address()));
    service_name_ = service_->unique_name();
    // Interface and callback are both registered before start(), so no call can arrive at an
    // object that is only half set up.
    service_->add_interface(kPath, test_interface());
    service_->add_object_callback(kPath, [](sd_bus_message* call) -> MessagePtr {
      if (!sd_bus_message_is_method_call(call, "org.freedesktop.DBus.Introspectable",
                                         "Introspect")) {
        // An empty pointer from an object callback means the call is not handled here, and it goes
        // on to the interface on the same path.
        return {};
      }
      return platform::make_method_return(call, kIntrospection);
    });
    service_->start();
  }
  // A test that stops at a failed assertion may leave a Gated job waiting on the pool; opening the
  // gate here lets it finish.
  ~BusServiceTest() override { open_gate(); }

  // The bodies capture the fixture and its pool by address, so both must outlive the calls being
  // served.
  BusInterface test_interface() {
    auto& pool = executors_.blocking();
    BusInterface interface(kInterface);
    // Doubles its argument on the blocking pool.
    interface.method(
        "Double", "u", "u", [this, &pool](MethodCall call) -> asio::awaitable<MessagePtr> {
          // Counted on entry to the body, so a call that the library rejects by itself leaves the
          // count unchanged.
          ++double_runs_;
          const auto value = call.reader().read<std::uint32_t>();
          // The argument is read before the job starts and passed by value, so the pool thread
          // never touches the message. While the job runs the coroutine is suspended and the
          // connection is free for other calls.
          const auto doubled = co_await platform::run_blocking(pool, [value] { return value * 2; });
          co_return call.make_return(doubled);
        });
    // Replies only once the test opens the gate.
    interface.method("Gated", "u", "u",
                     [this, &pool](MethodCall call) -> asio::awaitable<MessagePtr> {
                       const auto value = call.reader().read<std::uint32_t>();
                       // Named first: GCC 12 destroys a capturing lambda twice when it is a
                       // temporary inside a
                       // co_await operand.
                       auto wait_for_gate = [gate = gate_] { gate.wait(); };
                       co_await platform::run_blocking(pool, std::move(wait_for_gate));
                       co_return call.make_return(value);
                     });
    // Fails in the way its argument names.
    interface.method("Fail", "s", "", [&pool](MethodCall call) -> asio::awaitable<MessagePtr> {
      // Copied into a string, so the comparisons below do not depend on the reader, a temporary
      // that is gone after this statement.
      const std::string how(call.reader().read_string());
      if (how == "reply") throw platform::ErrorReply("org.example.Error.Custom", "custom failure");
      if (how == "bus") throw platform::BusError(EINVAL);
      if (how == "chain") {
        // with_context lets the inner exception out with "outer" added, so this branch does not
        // fall through to the checks below. The reply is expected to read "outer: inner".
        platform::with_context("outer", [] { throw std::runtime_error("inner"); });
      }
      if (how == "job") {
        // The exception is thrown on a pool thread and comes out of the co_await, from where it
        // leaves the body like any other.
        co_await platform::run_blocking(pool, [] { throw std::runtime_error("job failed"); });
      }
      // Taken by any word not tested above; the tests use "plain".
      throw std::runtime_error("plain failure");
    });
    // Announces its argument, then replies.
    interface.method("Emit", "u", "", [](MethodCall call) -> asio::awaitable<MessagePtr> {
      const auto value = call.reader().read<std::uint32_t>();
      call.connection().emit_signal(kPath, kInterface, "Ticked", value);
      // An empty pointer from a method body stands for a reply without values, unlike in the
      // object callback, where it passes the call on.
      co_return MessagePtr();
    });
    // Announces more bytes than the socket takes at once, then replies.
    interface.method("EmitLarge", "u", "", [](MethodCall call) -> asio::awaitable<MessagePtr> {
      std::vector<std::uint8_t> bytes(call.reader().read<std::uint32_t>());
      // Because 251 is odd and larger than 1, the pattern does not line up with blocks whose size
      // is a power of two, and bytes shifted by such a block would have different values.
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
      auto signal = call.connection().new_signal(kPath, kInterface, "Large");
      MessageWriter(signal.get()).append_bytes(bytes);
      call.connection().send(signal);
      co_return MessagePtr();
    });
    // Replies with one byte array per size in its first argument, each in a struct, then
    // with a byte array of the size in its second: a(ay)ay.
    interface.method(
        "Shaped", "auu", "a(ay)ay", [](MethodCall call) -> asio::awaitable<MessagePtr> {
          auto reader = call.reader();
          std::vector<std::uint32_t> sizes;
          if (!reader.enter_array("u")) throw platform::BusError(ENXIO);
          while (!reader.at_end()) sizes.push_back(reader.read<std::uint32_t>());
          reader.exit();
          // The second argument can be read only after the array has been left. Its bytes are 2
          // and those in the structs are 1, so the two parts can be told apart.
          const std::vector<std::uint8_t> tail(reader.read<std::uint32_t>(), 2);
          auto reply = platform::new_method_return(call.message());
          MessageWriter writer(reply.get());
          // The writer may throw in any of the following appends when a limit is passed. The
          // exception leaves the body with the half-written reply discarded, and the caller gets
          // an error in its place.
          writer.open_array("(ay)");
          for (const auto size : sizes) {
            writer.open_struct("ay").append_bytes(std::vector<std::uint8_t>(size, 1)).close();
          }
          // Closing the array first puts the tail at the top level of the body, where it counts
          // towards the message's limit but not the array's.
          writer.close().append_bytes(tail);
          co_return reply;
        });
    interface.signal("Ticked", "u");
    interface.signal("Large", "ay");
    return interface;
  }

  MessagePtr call_message(BusClient& client, const char* member) {
    // Calls go to the connection's unique name, so the service does not have to request a
    // well-known one.
    return client.new_call(service_name_.c_str(), kPath, kInterface, member);
  }
  void open_gate() {
    // A promise may be fulfilled only once, and a second set_value would throw. The exchange makes
    // repeated calls harmless, such as the destructor's after a test has opened the gate itself.
    if (!gate_opened_.exchange(true)) release_.set_value();
  }

  PrivateBus bus_;
  platform::Executors executors_{2, 2};
  // Must stay above gate_, which the constructor initializes from it; members are initialized in
  // the order of their declaration.
  std::promise<void> release_;
  std::shared_future<void> gate_;
  std::atomic<bool> gate_opened_{false};
  // Atomic because the connection's side increments it while the test thread reads it.
  std::atomic<int> double_runs_{0};
  std::shared_ptr<BusConnection> service_;
  std::string service_name_;
  BusClient client_{bus_.address()};
};

TEST_F(BusServiceTest, AsyncMethodRepliesWithTheResultOfItsBlockingJob) {
  auto call = call_message(client_, "Double");
  MessageWriter(call.get()).append(std::uint32_t{21});
  const auto reply = client_.call(call);
  ASSERT_TRUE(reply.ok()) << reply.error_name << ": " << reply.error_message;
  EXPECT_EQ(platform::MessageReader(reply.message.get()).read<std::uint32_t>(), 42u);
}

TEST_F(BusServiceTest, SecondCallIsAnsweredWhileTheFirstWaitsForItsJob) {
  auto slow = call_message(client_, "Gated");
  MessageWriter(slow.get()).append(std::uint32_t{1});
  auto fast = call_message(client_, "Double");
  MessageWriter(fast.get()).append(std::uint32_t{5});
  // Both calls go out on one connection without waiting, so the slow one reaches the service
  // first.
  client_.send(slow);
  client_.send(fast);

  const auto& first = client_.wait_for(1);
  ASSERT_EQ(first.size(), 1u) << "the second call waited for the first";
  // The value tells which call was answered: 10 is 5 doubled, whereas the Gated call would have
  // returned its own 1.
  EXPECT_EQ(platform::MessageReader(first[0].get()).read<std::uint32_t>(), 10u);

  // Opened only after the fast reply has been seen. Any earlier, and the slow call might finish
  // first, and the order would prove nothing.
  open_gate();
  const auto& both = client_.wait_for(2);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(platform::MessageReader(both[1].get()).read<std::uint32_t>(), 1u);
}

struct FailureCase {
  const char* how;
  const char* error_name;
  const char* error_message;
};

void PrintTo(const FailureCase& failure, std::ostream* out) {
  *out << failure.how;
}

class BusServiceFailureTest : public BusServiceTest,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BusServiceFailureTest, ExceptionFromTheBodyBecomesTheErrorReply) {
  auto call = call_message(client_, "Fail");
  MessageWriter(call.get()).append(GetParam().how);
  const auto reply = client_.call(call);
  EXPECT_EQ(reply.error_name, GetParam().error_name);
  EXPECT_EQ(reply.error_message, GetParam().error_message);
}

// A reply error keeps its own name and text. Other exceptions become Failed with their message,
// and a bus error is translated from its errno, EINVAL giving InvalidArgs with the system's text.
INSTANTIATE_TEST_SUITE_P(
    Failures, BusServiceFailureTest,
    ::testing::Values(FailureCase{"reply", "org.example.Error.Custom", "custom failure"},
                      FailureCase{"plain", "org.freedesktop.DBus.Error.Failed", "plain failure"},
                      FailureCase{"chain", "org.freedesktop.DBus.Error.Failed", "outer: inner"},
                      FailureCase{"job", "org.freedesktop.DBus.Error.Failed", "job failed"},
                      FailureCase{"bus", "org.freedesktop.DBus.Error.InvalidArgs",
                                  "Invalid argument"}),
    [](const ::testing::TestParamInfo<FailureCase>& param) {
      return std::string(param.param.how);
    });

TEST_F(BusServiceTest, SignalEmittedBeforeTheReplyArrivesBeforeIt) {
  // The match has to be in place before the call; a signal sent earlier would not be delivered to
  // this client.
  client_.add_match("type='signal',interface='org.example.Test',member='Ticked'");
  auto call = call_message(client_, "Emit");
  MessageWriter(call.get()).append(std::uint32_t{7});
  // Sent without waiting for the reply, so that signal and reply are collected together in the
  // order in which they arrive.
  client_.send(call);

  const auto& received = client_.wait_for(2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(describe(received[0].get()), "signal org.example.Test.Ticked");
  EXPECT_STREQ(sd_bus_message_get_path(received[0].get()), kPath);
  EXPECT_EQ(sd_bus_message_get_sender(received[0].get()), service_name_);
  EXPECT_EQ(platform::MessageReader(received[0].get()).read<std::uint32_t>(), 7u);
  EXPECT_EQ(describe(received[1].get()), "return");
}

TEST_F(BusServiceTest, MessageLargerThanTheSocketBufferIsWrittenOutCompletely) {
  // sd-bus raises its socket's send buffer to 8 MiB; three times that needs POLLOUT waits.
  constexpr std::uint32_t kSize = 24 * 1024 * 1024;
  client_.add_match("type='signal',interface='org.example.Test',member='Large'");
  auto call = call_message(client_, "EmitLarge");
  MessageWriter(call.get()).append(kSize);
  // dbus-daemon takes seconds over such a message, more under the sanitizers on a loaded
  // machine: longer than sd-bus's default reply timeout.
  client_.send(call, std::chrono::seconds(60));

  const auto& received = client_.wait_for(2, std::chrono::seconds(60));
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(describe(received[1].get()), "return");
  const auto bytes = platform::MessageReader(received[0].get()).read_bytes();
  // Has to stop the test on a mismatch, since the next line indexes the last expected byte.
  ASSERT_EQ(bytes.size(), kSize);
  // kSize is 25,165,824, so the last index is 25,165,823 and its byte is 61. The right value there
  // shows that the end of the data arrived, not only the length.
  EXPECT_EQ(bytes[kSize - 1], (kSize - 1) % 251);
}

// A reply of the given shape (see Shaped) that the bus would not carry.
struct OversizedReply {
  const char* name;
  // Sizes of the byte arrays, one struct each. With 5 and 64 MiB - 19 the array is 9 bytes, 7 of
  // padding, 4 of length and the rest: 16 + 4 - 19 = 1 byte over 64 MiB.
  std::vector<std::uint32_t> elements;
  // Size of the final byte array, outside the structs. In the second shape the array is exactly 64
  // MiB and passes its own check; 8 + 64 MiB + 4 and a tail of kBodyLimit - 64 MiB - 11 then make
  // kBodyLimit + 1.
  std::uint32_t tail;
  const char* refusal;
};

void PrintTo(const OversizedReply& reply, std::ostream* out) {
  *out << reply.name;
}

class BusServiceLimitTest : public BusServiceTest,
                            public ::testing::WithParamInterface<OversizedReply> {};

// dbus-daemon drops a connection that sends such a message; here the caller gets an error
// and the connection goes on serving.
TEST_P(BusServiceLimitTest, ReplyBeyondTheBusLimitsIsAnErrorAndTheConnectionStays) {
  // The request carries only the sizes and is small; the large message exists only on the
  // service's side.
  auto call = call_message(client_, "Shaped");
  MessageWriter writer(call.get());
  writer.open_array("u");
  for (const auto size : GetParam().elements) writer.append(size);
  writer.close().append(GetParam().tail);
  const auto reply = client_.call(call, std::chrono::seconds(60));
  // sd-bus uses names of the form System.Error. plus the errno for errors that have no D-Bus name
  // of their own.
  EXPECT_EQ(reply.error_name, "System.Error.EMSGSIZE");
  EXPECT_EQ(reply.error_message, GetParam().refusal);

  // The call is addressed to the same unique name as before. The bus never gives that name to a
  // new connection, so an answer shows that the old one was kept.
  auto doubled = call_message(client_, "Double");
  MessageWriter(doubled.get()).append(std::uint32_t{8});
  const auto after = client_.call(doubled);
  ASSERT_TRUE(after.ok()) << after.error_name << ": " << after.error_message;
  EXPECT_EQ(platform::MessageReader(after.message.get()).read<std::uint32_t>(), 16u);
}

// What the writer leaves of the bus's 128 MiB after the header's share.
constexpr std::uint32_t kBodyLimit = 128 * 1024 * 1024 - 64 * 1024;

// Body layout: the outer array's length (4 bytes) and padding to the first struct (4); each
// struct starts 8-aligned and holds a 4-byte length and its bytes; the array's own length
// counts from the first struct to the end of the last. The tail is 4-aligned: 4 + bytes.
INSTANTIATE_TEST_SUITE_P(Shapes, BusServiceLimitTest,
                         ::testing::Values(
                             // 4 + 5, padding 7, 4 + (64 MiB - 19): one byte over 64 MiB.
                             OversizedReply{"ArrayOneByteOver64MiB",
                                            {5, k64MiB - 19},
                                            0,
                                            "message over the bus's limit of 64 MiB per array"},
                             // 8 + 64 MiB of array, then 4 + tail: one byte over the body's limit.
                             OversizedReply{"BodyOneByteOverTheLimit",
                                            {k64MiB - 4},
                                            kBodyLimit - k64MiB - 11,
                                            "message over the bus's limit of 128 MiB"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(BusServiceTest, ObjectCallbackAnswersIntrospectAndLeavesOtherCallsToTheInterface) {
  // The interface is registered on this path too, so the exact text returned shows that the
  // callback was asked before sd-bus answered by itself.
  const auto introspected = client_.call(client_.new_call(
      service_name_.c_str(), kPath, "org.freedesktop.DBus.Introspectable", "Introspect"));
  ASSERT_TRUE(introspected.ok()) << introspected.error_name;
  EXPECT_EQ(platform::MessageReader(introspected.message.get()).read_string(), kIntrospection);

  // The callback sees this call as well, returns an empty pointer for it, and the interface's
  // method runs.
  auto doubled = call_message(client_, "Double");
  MessageWriter(doubled.get()).append(std::uint32_t{4});
  const auto reply = client_.call(doubled);
  ASSERT_TRUE(reply.ok()) << reply.error_name;
  EXPECT_EQ(platform::MessageReader(reply.message.get()).read<std::uint32_t>(), 8u);
}

TEST_F(BusServiceTest, LibraryRejectsWrongSignaturesAndUnknownMembersWithoutRunningABody) {
  auto wrong = call_message(client_, "Double");
  // A string where Double declares a u: the signature is checked before the body is called.
  MessageWriter(wrong.get()).append("four");
  EXPECT_EQ(client_.call(wrong).error_name, "org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_EQ(client_.call(call_message(client_, "Triple")).error_name,
            "org.freedesktop.DBus.Error.UnknownMethod");
  // Both error replies are already in, so no body could still be about to run when the count is
  // read.
  EXPECT_EQ(double_runs_.load(), 0);
}

TEST_F(BusServiceTest, CallerThatLeftBeforeItsReplyDisturbsNothing) {
  {
    BusClient leaving(bus_.address());
    auto call = call_message(leaving, "Gated");
    MessageWriter(call.get()).append(std::uint32_t{3});
    leaving.send(call);
    // Sending may only queue the message. Without the flush the client could be destroyed with the
    // call still in its queue, and the service would never see it.
    sd_bus_flush(leaving.bus());
  }
  // Opened only after the caller has gone, so the first reply is addressed to a name that no
  // longer has an owner. The second Gated call finds the gate open and shows that the service
  // still answers.
  open_gate();
  auto call = call_message(client_, "Gated");
  MessageWriter(call.get()).append(std::uint32_t{4});
  const auto reply = client_.call(call);
  ASSERT_TRUE(reply.ok()) << reply.error_name << ": " << reply.error_message;
  EXPECT_EQ(platform::MessageReader(reply.message.get()).read<std::uint32_t>(), 4u);
}

}  // namespace
}  // namespace kinroll::testing
