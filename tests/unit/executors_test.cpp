// The shared executor's threads when a handler throws: the failure is logged and the threads
// go on serving everything else, where an escaped exception used to end the process.

#include "platform/executors.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <future>
#include <stdexcept>

#include "platform/logging.hpp"

namespace kinroll::platform {
namespace {

TEST(ExecutorsTest, AThrowingHandlerLeavesTheSharedThreadServing) {
  init_logging();
  ::testing::internal::CaptureStderr();
  std::promise<void> served;
  {
    Executors executors(1, 1);  // one thread: it is the one that saw the throws
    boost::asio::post(executors.shared(), [] { throw std::runtime_error("out of room"); });
    boost::asio::post(executors.shared(), [] { throw 42; });
    boost::asio::post(executors.shared(), [&served] { served.set_value(); });
    EXPECT_EQ(served.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("warning kinroll: task failed on the shared executor: out of room\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("warning kinroll: task failed on the shared executor: unknown error\n"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace kinroll::platform
