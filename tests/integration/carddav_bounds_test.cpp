// What a CardDAV client can make the daemon hold and read: requests are judged when their
// header is complete, so a client without credentials never gets its body read, and what a
// connection buffers stays within a few KiB whatever it sends. Over a bound the client gets an
// answer and the connection closes; others are served all along.

#include <gtest/gtest.h>

#include <iostream>
#include <system_error>

#include "bench_figures.hpp"
#include "carddav_fixture.hpp"

namespace kinroll::testing {
namespace {

// Starts a daemon for each test, sends it raw HTTP that overruns its bounds or announces a body
// that never comes, and checks the answer, the close, memory use and the log. The base fixture
// owns the daemon and supplies credentials, resident memory and a check that other clients are
// still served. Two parameterized fixtures derive from it and take their cases from the tables
// that follow each test body. The last test lowers the daemon's address-space limit while it runs,
// so the order of limiting, sending, lifting and checking matters there.
constexpr std::size_t kMiB = 1024 * 1024;

class CardDavBoundsTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the daemon's output can still be read; it is printed
  // for a failed test only.
  void TearDown() override {
    if (HasFailure()) std::cerr << "daemon output:\n" << harness_.daemon().output();
  }

  std::string credentials() const { return basic_authorization("quorvel", endpoint_.token); }

  // Resident memory now, in MiB. A missing value throws, which googletest reports as a failure,
  // instead of yielding a number that a comparison might accept.
  double rss_mib() {
    const auto rss = process_status_mib(harness_.daemon().pid(), "VmRSS");
    if (!rss) throw std::runtime_error("no VmRSS for the daemon");
    return *rss;
  }

  // A request on a connection of its own is answered.
  void expect_others_served() {
    // A new connection, because the one under test may be closed or stuck in the middle of a
    // request.
    HttpConnection other(endpoint_.port);
    other.send(http_request("OPTIONS", "/", {{"Authorization", credentials()}}));
    EXPECT_EQ(other.read_response().status, 200);
  }

  // The last answer of a connection: it says so, and the server then closes.
  static void expect_last(HttpConnection& connection, const HttpResponse& response) {
    EXPECT_EQ(response.header("Connection"), "close");
    EXPECT_TRUE(connection.closed_by_peer());
  }

  // The read-only book: its writes are refused unread.
  ServiceHarness harness_{make_read_only, {{"SPDLOG_LEVEL", "debug"}}};
  CardDavEndpoint endpoint_{harness_};
};

// A chunked request whose trailer or chunk-size line never ends.
struct Endless {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  bool authorised;
  const char* opening;  // the body's first bytes, after which `filler` repeats
  // Must not be CR or LF: that would end the line the case needs to stay open.
  char filler;
  int status;
  const char* log;  // in the daemon's log after the answer, or "" for nothing
};

// googletest finds this overload by the argument's type and prints the name instead of the
// struct's raw bytes.
void PrintTo(const Endless& c, std::ostream* out) {
  *out << c.name;
}

class CardDavEndlessTest : public CardDavBoundsTest,
                           public ::testing::WithParamInterface<Endless> {};

TEST_P(CardDavEndlessTest, IsAnsweredWithinAFewKiBAndClosed) {
  const auto& c = GetParam();
  // Measured before the connection opens, so the comparison at the end covers all that this
  // request makes the daemon hold.
  const auto before = rss_mib();
  HttpConnection attacker(endpoint_.port);
  Headers headers = {{"Transfer-Encoding", "chunked"}};
  if (c.authorised) headers.emplace_back("Authorization", credentials());
  attacker.send(http_request("PROPFIND", "/addressbook/main/", headers) + c.opening);
  // 64 MiB at most; the send fails once the server has closed.
  const std::string piece(kMiB, c.filler);
  // Counts whole pieces that were sent: a throw skips the increment, so a failure on the fourth
  // piece leaves 3 MiB. Declared outside the try block because the check after it needs the value.
  std::size_t sent = 0;
  try {
    for (; sent < 64 * kMiB; sent += piece.size()) attacker.send(piece);
  } catch (const std::system_error&) {
  }
  EXPECT_LT(sent, 64 * kMiB) << "the server read everything";
  expect_others_served();

  // The answer has to survive the failed send, so the server may not drop the connection in a way
  // that loses it.
  const auto response = attacker.read_response(false, std::chrono::seconds(10));
  EXPECT_EQ(response.status, c.status);
  expect_last(attacker, response);
  // 32 MiB of slack is half of what was offered, so a daemon that kept the whole stream would fail
  // here.
  EXPECT_LT(rss_mib(), before + 32);
  if (*c.log) {
    EXPECT_TRUE(harness_.daemon().wait_for_output(c.log));
  }
}

// Two openings, each tried with and without credentials: a last chunk of size 0 followed by an
// open trailer field, and a chunk of size 1 whose extension never ends. Without credentials the
// answer is 401 whatever the body does; with them the body is parsed until the line overruns the
// buffer, which gives 400 and the log record.
INSTANTIATE_TEST_SUITE_P(
    Bounds, CardDavEndlessTest,
    ::testing::Values(Endless{"TrailerWithoutCredentials", false, "0\r\nX-Pad: ", 'a', 401, ""},
                      Endless{"ChunkExtensionWithoutCredentials", false, "1;", 'a', 401, ""},
                      Endless{"TrailerWithCredentials", true, "0\r\nX-Pad: ", 'a', 400,
                              " closed: http: buffer overflow\n"},
                      Endless{"ChunkExtensionWithCredentials", true, "1;", 'a', 400,
                              " closed: http: buffer overflow\n"}),
    [](const auto& param) { return std::string(param.param.name); });

// A request answered at once: its body, announced but never sent, is not waited for.
struct Unread {
  const char* name;
  // May hold the placeholder {credentials}, filled in by the test, because the token is known only
  // once that test's daemon runs.
  std::string request;
  int status;
  // Header names are compared as one string, so their order counts too.
  std::string headers, body;
};

void PrintTo(const Unread& c, std::ostream* out) {
  *out << c.name;
}

class CardDavUnreadBodyTest : public CardDavBoundsTest,
                              public ::testing::WithParamInterface<Unread> {};

TEST_P(CardDavUnreadBodyTest, IsAnsweredAtOnceAndClosed) {
  const auto& c = GetParam();
  auto request = c.request;
  // 13 is the length of the placeholder with its braces. Only the first one is replaced, and a
  // request without it goes out unchanged.
  const auto at = request.find("{credentials}");
  if (at != std::string::npos) request.replace(at, 13, credentials());
  HttpConnection connection(endpoint_.port);
  connection.send(request);
  const auto response = connection.read_response(false, std::chrono::seconds(10));
  EXPECT_EQ(response.status, c.status);
  EXPECT_EQ(response.header_names(), c.headers);
  EXPECT_EQ(response.body, c.body);
  expect_last(connection, response);
  expect_others_served();
}

// Returns a header block alone: length is announced, but no body byte follows.
std::string announcing(const std::string& method, const std::string& length, bool authorised) {
  return method + " /addressbook/main/a.vcf HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         (authorised ? "Authorization: {credentials}\r\n" : "") + "Content-Length: " + length +
         "\r\n\r\n";
}

const std::string kReadOnly =
    "This address book is read-only via CardDAV. Use the org.quorvel.Contacts1 D-Bus API to "
    "modify contacts.\n";

// 67108865 is one byte over 64 MiB, and the chunk size 4000001 is the same number in hexadecimal.
// Over that limit PROPFIND gets 413 and REPORT gets 400 with a text, while PUT and DELETE get
// their 403 without waiting for a body. The 9000 padding bytes overrun the header limit, which is
// answered with 431 although no credentials were sent.
INSTANTIATE_TEST_SUITE_P(
    Bounds, CardDavUnreadBodyTest,
    ::testing::Values(
        Unread{"BodyWithoutCredentials", announcing("PROPFIND", "67108864", false), 401,
               "WWW-Authenticate, DAV, Content-Length, Connection", ""},
        Unread{"PutBody", announcing("PUT", "67108864", true), 403,
               "Content-Type, Content-Length, DAV, Connection", kReadOnly},
        Unread{"DeleteBody",
               "DELETE / HTTP/1.1\r\nHost: x\r\nAuthorization: {credentials}\r\n"
               "Transfer-Encoding: chunked\r\n\r\n",
               403, "Content-Type, Content-Length, DAV, Connection", kReadOnly},
        Unread{"BodyOverTheLimit", announcing("PROPFIND", "67108865", true), 413,
               "Content-Length, Connection", ""},
        Unread{"ChunkOverTheLimit",
               "PROPFIND / HTTP/1.1\r\nHost: x\r\nAuthorization: {credentials}\r\n"
               "Transfer-Encoding: chunked\r\n\r\n4000001\r\n",
               413, "Content-Length, Connection", ""},
        Unread{"ReportOverTheLimit", announcing("REPORT", "67108865", true), 400,
               "Content-Type, Content-Length, Connection", "could not read request body\n"},
        Unread{"HeaderOverTheLimit",
               "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(9000, 'a') + "\r\n\r\n", 431,
               "Content-Length, Connection", ""}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(CardDavBoundsTest, OverTheBoundsLeavesADebugRecord) {
  HttpConnection connection(endpoint_.port);
  connection.send("GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(9000, 'a') + "\r\n\r\n");
  EXPECT_EQ(connection.read_response().status, 431);
  EXPECT_TRUE(harness_.daemon().wait_for_output(" closed: http: header limit exceeded\n"));
  // The wait above means the record has arrived, so the output can be searched directly. The text
  // stops at the colon because the client's port differs between runs.
  EXPECT_NE(harness_.daemon().output().find(
                "debug kinroll::carddav::server: carddav connection 127.0.0.1:"),
            std::string::npos);
}

TEST_F(CardDavBoundsTest, ExpectContinueIsAnsweredOnlyWithCredentials) {
  const std::string body = "<sync-collection xmlns=\"DAV:\"><sync-token/></sync-collection>";
  // Builds the whole request and cuts the body off its end, so the header still describes a body
  // that is sent later or not at all.
  const auto head = [&](const Headers& extra) {
    auto request = http_request("REPORT", "/addressbook/main/", extra, body);
    return request.substr(0, request.size() - body.size());
  };
  HttpConnection connection(endpoint_.port);
  connection.send(head({{"Authorization", credentials()}, {"Expect", "100-continue"}}));
  // The interim answer: it has no headers, and the real answer follows only after the body is
  // sent.
  const auto go_on = connection.read_response(false, std::chrono::seconds(10));
  EXPECT_EQ(go_on.status, 100);
  EXPECT_EQ(go_on.header_names(), "");
  connection.send(body);
  const auto answer = connection.read_response();
  EXPECT_EQ(answer.status, 207);
  EXPECT_NE(answer.body.find("<D:sync-token>"), std::string::npos);
  EXPECT_FALSE(connection.closed_by_peer(std::chrono::milliseconds(200)));

  // The same header without credentials gets the final 401 in place of the 100. The announced body
  // never comes, so the connection cannot carry another request and has to close.
  HttpConnection stranger(endpoint_.port);
  stranger.send(head({{"Expect", "100-continue"}}));
  const auto refusal = stranger.read_response(false, std::chrono::seconds(10));
  EXPECT_EQ(refusal.status, 401);
  expect_last(stranger, refusal);
}

// The address-space limit of a running process, soft only so that it can go back up.
void limit_address_space(pid_t pid, const std::string& limit) {
  // prlimit takes soft:hard in bytes; nothing after the colon leaves the hard limit as it was.
  ChildProcess prlimit({"/usr/bin/prlimit", "--pid", std::to_string(pid), "--as=" + limit + ":"},
                       {{"PATH", "/usr/bin:/bin"}});
  // ASSERT macros return without a value, so this helper has to stay void.
  ASSERT_EQ(prlimit.wait_exit(), 0) << prlimit.output();
}

TEST_F(CardDavBoundsTest, RunningOutOfMemoryEndsOnlyThatConnection) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator aborts where the C library's fails";
#endif
  const auto pid = harness_.daemon().pid();
  const auto mapped = process_status_mib(pid, "VmSize");
  ASSERT_TRUE(mapped);
  // Room for the daemon's small allocations, not for the 64 MiB the body announces.
  limit_address_space(pid, std::to_string(static_cast<std::size_t>(*mapped + 32) * kMiB));
  HttpConnection victim(endpoint_.port);
  victim.send("REPORT / HTTP/1.1\r\nHost: x\r\nAuthorization: " + credentials() +
              "\r\nContent-Length: " + std::to_string(64 * kMiB) + "\r\n\r\n" +
              std::string(1024, ' '));
  EXPECT_TRUE(victim.closed_by_peer());
  limit_address_space(pid, "unlimited");
  expect_others_served();
  EXPECT_FALSE(harness_.daemon().wait_exit(std::chrono::milliseconds(0)));
  EXPECT_TRUE(harness_.daemon().wait_for_output(
      "warning kinroll::carddav::server: carddav connection 127.0.0.1:"));
  EXPECT_TRUE(harness_.daemon().wait_for_output(" closed: out of memory for its request body\n"));
}

}  // namespace
}  // namespace kinroll::testing
