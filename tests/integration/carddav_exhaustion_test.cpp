// What a crowd of CardDAV clients can take from the daemon: every step of a request has a
// bound, after which the connection is closed; near the descriptor limit the connections that
// never authenticated are closed first; the bodies being read stay within their budget. A
// client with the token is served throughout. Bounds are shrunk through the daemon's test
// hooks so that each case takes seconds.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "bench_figures.hpp"
#include "carddav_fixture.hpp"

namespace kinroll::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kOneMiB = 1024 * 1024;

class CardDavExhaustionTest : public ::testing::Test {
 protected:
  explicit CardDavExhaustionTest(const Environment& extra,
                                 const std::vector<std::string>& wrapper = {})
      : harness_({}, extra, wrapper), endpoint_(harness_) {}

  void TearDown() override {
    if (HasFailure()) std::cerr << "daemon output:\n" << harness_.daemon().output();
  }

  std::string credentials() const { return basic_authorization("quorvel", endpoint_.token); }

  // `request` with "{credentials}" replaced by the Authorization value.
  std::string with_credentials(std::string request) const {
    const std::string mark = "{credentials}";
    if (const auto at = request.find(mark); at != std::string::npos) {
      request.replace(at, mark.size(), credentials());
    }
    return request;
  }

  std::string options() const {
    return http_request("OPTIONS", "/", {{"Authorization", credentials()}});
  }

  // A request with the token, on a connection of its own, is answered.
  void expect_served() {
    HttpConnection other(endpoint_.port);
    other.send(options());
    EXPECT_EQ(other.read_response(false, 5s).status, 200);
  }

  ServiceHarness harness_;
  CardDavEndpoint endpoint_;
};

// A connection that does not keep up with its request.
struct Slow {
  const char* name;
  std::string first;  // a request answered before, or ""
  int first_status;
  std::string sent;      // then sent at once
  std::string trickled;  // then sent one byte every 100 ms
  std::chrono::milliseconds bound;
  const char* log;  // the end of the daemon's record of the close
};

void PrintTo(const Slow& c, std::ostream* out) {
  *out << c.name;
}

class CardDavSlowClientTest : public CardDavExhaustionTest,
                              public ::testing::WithParamInterface<Slow> {
 protected:
  CardDavSlowClientTest()
      : CardDavExhaustionTest({{"SPDLOG_LEVEL", "debug"},
                               {"KINROLL_TEST_HEADER_TIMEOUT_MS", "1000"},
                               {"KINROLL_TEST_IDLE_TIMEOUT_MS", "3000"},
                               {"KINROLL_TEST_TRANSFER_GRACE_MS", "1000"}}) {}
};

TEST_P(CardDavSlowClientTest, IsClosedAfterItsBoundWhileOthersAreServed) {
  const auto& c = GetParam();
  HttpConnection slow(endpoint_.port);
  if (!c.first.empty()) {
    slow.send(with_credentials(c.first));
    EXPECT_EQ(slow.read_response().status, c.first_status);
  }
  slow.send(with_credentials(c.sent));
  const auto start = Clock::now();
  expect_served();
  bool closed = false;
  for (std::size_t next = 0; !closed && Clock::now() < start + c.bound + 2s;) {
    if (next < c.trickled.size()) {
      try {
        slow.send(c.trickled.substr(next++, 1));
      } catch (const std::system_error&) {
        closed = true;  // the server is gone
        break;
      }
    }
    closed = slow.closed_by_peer(100ms);
  }
  const auto elapsed = Clock::now() - start;
  EXPECT_TRUE(closed) << "still open after " << (c.bound + 2s).count() << " ms";
  EXPECT_GE(elapsed, c.bound - 200ms);
  EXPECT_LT(elapsed, c.bound + 1s);
  EXPECT_TRUE(harness_.daemon().wait_for_output(std::string(" closed: ") + c.log + "\n"));
  expect_served();
}

const std::string kOptions =
    "OPTIONS / HTTP/1.1\r\nHost: x\r\nAuthorization: {credentials}\r\n\r\n";
const std::string kReportHead =
    "REPORT /addressbook/main/ HTTP/1.1\r\nHost: x\r\nAuthorization: {credentials}\r\n"
    "Content-Length: 200\r\n\r\n";
constexpr const char* kHeaderLate = "timeout: no whole request header within 1 s";
constexpr const char* kBodyLate = "timeout: body slower than 256 KiB/s after 1 s";

INSTANTIATE_TEST_SUITE_P(
    Bounds, CardDavSlowClientTest,
    ::testing::Values(
        Slow{"Silent", "", 0, "", "", 1s, kHeaderLate},
        Slow{"HalfAHeader", "", 0, "GET / HTTP/1.1\r\nHost: x\r\n", "", 1s, kHeaderLate},
        Slow{"HeaderByteByByte", "", 0, "",
             "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(100, 'a'), 1s, kHeaderLate},
        Slow{"HalfABody", "", 0, kReportHead + std::string(100, ' '), "", 1s, kBodyLate},
        Slow{"BodyByteByByte", "", 0, kReportHead, std::string(200, ' '), 1s, kBodyLate},
        Slow{"IdleAfterAnAnswer", kOptions, 200, "", "", 3s, "timeout: idle for 3 s"},
        Slow{"HalfAHeaderAfterAnAnswer", kOptions, 200, "GET / HTTP/1.1\r\n", "", 1s, kHeaderLate},
        Slow{"IdleAfterARefusal", "OPTIONS / HTTP/1.1\r\nHost: x\r\n\r\n", 401, "", "", 1s,
             kHeaderLate}),
    [](const auto& param) { return std::string(param.param.name); });

// Connections that never authenticate, many more than the daemon has descriptors for.
struct Crowd {
  const char* name;
  std::string sent;  // by each of them
};

void PrintTo(const Crowd& c, std::ostream* out) {
  *out << c.name;
}

// "soft hard" from /proc/<pid>/limits.
std::string open_files_limits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  const std::string label = "Max open files";
  for (std::string line; std::getline(limits, line);) {
    if (line.rfind(label, 0) != 0) continue;
    std::istringstream fields(line.substr(label.size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return soft + " " + hard;
  }
  return "";
}

class CardDavCrowdTest : public CardDavExhaustionTest, public ::testing::WithParamInterface<Crowd> {
 protected:
  // Started with a soft limit of 128 descriptors, which it may raise to 256.
  CardDavCrowdTest()
      : CardDavExhaustionTest({{"SPDLOG_LEVEL", "debug"}},
                              {"/usr/bin/prlimit", "--nofile=128:256"}) {}

  static constexpr int kCrowd = 600;
};

TEST_P(CardDavCrowdTest, NeverKeepsAClientWithTheTokenOut) {
  const auto& c = GetParam();
  EXPECT_EQ(open_files_limits(harness_.daemon().pid()), "256 256");
  EXPECT_TRUE(harness_.daemon().wait_for_output(
      "debug kinroll: descriptor limit raised from 128 to 256\n"));
  HttpConnection before(endpoint_.port);
  before.send(options());
  EXPECT_EQ(before.read_response().status, 200);

  std::vector<std::unique_ptr<HttpConnection>> crowd;
  for (int i = 0; i < kCrowd; ++i) {
    crowd.push_back(std::make_unique<HttpConnection>(endpoint_.port));
    crowd.back()->send(c.sent);
    // A record for each connection shed: read them before they fill the pipe.
    if (i % 50 == 0) harness_.daemon().output();
  }
  for (std::size_t last = 0; harness_.daemon().output().size() != last;) {
    last = harness_.daemon().output().size();
    std::this_thread::sleep_for(200ms);
  }
  HttpConnection newcomer(endpoint_.port);
  newcomer.send(options());
  EXPECT_EQ(newcomer.read_response(false, 5s).status, 200);
  before.send(options());
  EXPECT_EQ(before.read_response(false, 5s).status, 200);

  // The oldest of the crowd made room; the newest are still there.
  EXPECT_TRUE(crowd.front()->closed_by_peer());
  EXPECT_FALSE(crowd.back()->closed_by_peer(200ms));
  EXPECT_TRUE(harness_.daemon().wait_for_output(
      " closed: shed: too many connections, this one not authenticated\n"));
  expect_served();
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, CardDavCrowdTest,
    ::testing::Values(Crowd{"Silent", ""}, Crowd{"HalfAHeader", "GET / HTTP/1.1\r\nHost: x\r\n"},
                      Crowd{"Refused", "OPTIONS / HTTP/1.1\r\nHost: x\r\n\r\n"}),
    [](const auto& param) { return std::string(param.param.name); });

// Large bodies sent at once, by clients with the token.
struct Bodies {
  const char* name;
  bool chunked;
};

void PrintTo(const Bodies& c, std::ostream* out) {
  *out << c.name;
}

constexpr std::size_t kBodyBudget = 16 * kOneMiB;
constexpr std::size_t kLargeBodies = 40;
constexpr std::size_t kLargeBody = 4 * kOneMiB;

class CardDavBodyBudgetTest : public CardDavExhaustionTest,
                              public ::testing::WithParamInterface<Bodies> {
 protected:
  CardDavBodyBudgetTest()
      : CardDavExhaustionTest({{"KINROLL_TEST_BODY_BUDGET_BYTES", std::to_string(kBodyBudget)}}) {}

  // A sync report of `size` bytes, padded with white space after it, which the XML reader
  // skips without holding any of it: what the daemon holds is the body itself.
  static std::string report_body(std::size_t size) {
    const std::string report = "<sync-collection xmlns=\"DAV:\"><sync-token/></sync-collection>";
    return report + std::string(size - report.size(), ' ');
  }

  std::string report(std::size_t size, bool chunked) const {
    const auto body = report_body(size);
    if (!chunked) {
      return http_request("REPORT", "/addressbook/main/", {{"Authorization", credentials()}}, body);
    }
    std::ostringstream length;
    length << std::hex << body.size();
    return http_request("REPORT", "/addressbook/main/",
                        {{"Authorization", credentials()}, {"Transfer-Encoding", "chunked"}}) +
           length.str() + "\r\n" + body + "\r\n0\r\n\r\n";
  }

  double status_mib(const char* field) {
    const auto value = process_status_mib(harness_.daemon().pid(), field);
    if (!value) throw std::runtime_error(std::string("no ") + field + " for the daemon");
    return *value;
  }
};

TEST_P(CardDavBodyBudgetTest, ManyAtOnceStayWithinTheBudgetAndAreAllAnswered) {
  const auto& c = GetParam();
  const auto pid = harness_.daemon().pid();
  ASSERT_TRUE(reset_peak_rss(pid));
  const auto before = status_mib("VmRSS");

  // Each client sends all of its request but the last byte, and the rest on a signal: bodies
  // that are read stay held until then.
  const auto request = report(kLargeBody, c.chunked);
  const auto all_but_last = request.substr(0, request.size() - 1);
  std::atomic<std::size_t> sent{0};
  std::mutex mutex;
  std::condition_variable signal;
  bool go = false;
  std::vector<int> statuses(kLargeBodies, 0);
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < kLargeBodies; ++i) {
    clients.emplace_back([&, i] {
      try {
        HttpConnection connection(endpoint_.port);
        connection.send(all_but_last);
        ++sent;
        {
          std::unique_lock lock(mutex);
          signal.wait(lock, [&] { return go; });
        }
        connection.send(request.substr(request.size() - 1));
        const auto answer = connection.read_response(false, 60s);
        statuses[i] = answer.body.find("<D:sync-token>") != std::string::npos ? answer.status : -1;
      } catch (const std::exception&) {
        statuses[i] = -2;
      }
    });
  }
  // Until the clients have sent what they may: the others are held up, their bodies unread.
  for (std::size_t last = kLargeBodies + 1; sent != last && sent < kLargeBodies;) {
    last = sent;
    std::this_thread::sleep_for(1s);
  }
  const auto held = status_mib("VmHWM");

  // A small body is read at once meanwhile.
  HttpConnection small(endpoint_.port);
  small.send(report(1024, false));
  EXPECT_EQ(small.read_response(false, 5s).status, 207);

  {
    std::lock_guard lock(mutex);
    go = true;
  }
  signal.notify_all();
  for (auto& client : clients) client.join();
  EXPECT_EQ(statuses, std::vector<int>(kLargeBodies, 207));
  const auto peak = status_mib("VmHWM");
  std::cout << c.name << ": RSS " << before << " MiB before, peak " << held
            << " MiB while the bodies are held, " << peak << " MiB in all\n";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory: the RSS says nothing";
#endif
  // While they are held: the budget's worth of bodies, and little else.
  EXPECT_LT(held, before + kBodyBudget / kOneMiB + 8);
  // Answering them a few at a time adds about as much again: what the C library keeps of freed
  // memory in its threads' arenas.
  EXPECT_LT(peak, before + 2 * kBodyBudget / kOneMiB + 16);
}

INSTANTIATE_TEST_SUITE_P(Bounds, CardDavBodyBudgetTest,
                         ::testing::Values(Bodies{"AnnouncedLength", false},
                                           Bodies{"Chunked", true}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kinroll::testing
