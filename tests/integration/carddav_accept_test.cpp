// The accept loop when the daemon runs out of file descriptors: it keeps going, logs each
// failure, but does not spin, and serves again once descriptors are free.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "carddav_fixture.hpp"
#include "dav_requests.hpp"

namespace kinroll::testing {
namespace {

std::size_t open_descriptors(pid_t pid) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++count;
  }
  return count;
}

void set_descriptor_limit(pid_t pid, std::size_t limit) {
  const auto value = std::to_string(limit);
  ChildProcess prlimit({"/usr/bin/prlimit", "--pid", std::to_string(pid),
                        "--nofile=" + value + ":"},  // the soft limit only, so it can go back up
                       {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(prlimit.wait_exit(), 0) << prlimit.output();
}

TEST(CardDavAcceptTest, OutOfDescriptorsPausesBetweenAcceptsAndRecovers) {
  ServiceHarness harness;
  const CardDavEndpoint endpoint(harness);
  const auto pid = harness.daemon().pid();
  set_descriptor_limit(pid, open_descriptors(pid) + 2);

  std::vector<std::unique_ptr<HttpConnection>> crowd;
  for (int i = 0; i < 8; ++i) crowd.push_back(std::make_unique<HttpConnection>(endpoint.port));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto failures = count_of(harness.daemon().output(),
                                 "warning kinroll::carddav::server: carddav accept failed: ");
  EXPECT_GE(failures, 3u);
  EXPECT_LE(failures, 25u) << "the loop spins instead of pausing";

  crowd.clear();
  set_descriptor_limit(pid, 1024);
  HttpConnection connection(endpoint.port);
  connection.send(http_request(
      "OPTIONS", "/", {{"Authorization", basic_authorization("quorvel", endpoint.token)}}));
  EXPECT_EQ(connection.read_response().status, 200);
}

}  // namespace
}  // namespace kinroll::testing
