// The CardDAV server of the running daemon over raw TCP: authentication, routing, GET/HEAD
// with ETags, keep-alive and connection handling, the port file.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "carddav_fixture.hpp"

namespace kinroll::testing {
namespace {

// Sends single requests, request sequences and broken input to a running daemon and checks status,
// header names in their order, and body. One-off requests go through the request() helper; tests
// that need their own credentials, several requests on one connection or a look at the close open
// an HttpConnection themselves. Contacts are added and deleted over D-Bus and observed over HTTP.
// The last test starts its own harness because it needs debug records in the log.
constexpr const char* kReadOnlyText =
    "This address book is read-only via CardDAV. Use the org.quorvel.Contacts1 D-Bus API to "
    "modify contacts.\n";

class CardDavHttpTest : public CardDavTest {};

TEST_F(CardDavHttpTest, PortFileHoldsThePortWithPrivateModes) {
  const auto file = harness_.home().path() / "runtime/quorvel/contacts.port";
  EXPECT_EQ(read_file(file), std::to_string(endpoint_.port) + "\n");
  // Only the owner may read the port file or enter its directory.
  EXPECT_EQ(file_mode(file), 0600u);
  EXPECT_EQ(file_mode(file.parent_path()), 0700u);
  // Once the port file is there, no temporary file may remain beside it.
  EXPECT_FALSE(std::filesystem::exists(file.parent_path() / "contacts.port.tmp"));
  EXPECT_TRUE(harness_.daemon().wait_for_output(
      "CardDAV listening on http://127.0.0.1:" + std::to_string(endpoint_.port) +
      "/  (Basic user=quorvel)"));
}

TEST_F(CardDavHttpTest, ListensOnLoopbackOnly) {
  // Another local address of this host: the server must not answer there.
  EXPECT_THROW(HttpConnection(endpoint_.port, "127.0.0.2"), std::system_error);
}

TEST_F(CardDavHttpTest, EveryMethodAndPathNeedsCredentials) {
  // Credentials come before routing: with them, OPTIONS on an unknown path would give 200, PUT 403
  // and an unknown method 405, but here each case has to end in the same 401.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"OPTIONS", "/nothing"},
      {"GET", "/"},
      {"PROPFIND", "/addressbook/main/"},
      {"REPORT", "/"},
      {"PUT", "/addressbook/main/x.vcf"},
      {"BREW", "/"}};
  for (const auto& [method, path] : cases) {
    HttpConnection connection(endpoint_.port);
    // The token itself is right, so it is the Bearer scheme that gets the request refused.
    connection.send(http_request(method, path, {{"Authorization", "Bearer " + endpoint_.token}}));
    const auto response = connection.read_response();
    EXPECT_EQ(response.status, 401) << method;
    EXPECT_EQ(response.header_names(), "WWW-Authenticate, DAV, Content-Length") << method;
    EXPECT_EQ(response.header("WWW-Authenticate"),
              R"(Basic realm="quorvel-contacts", charset="UTF-8")");
    EXPECT_EQ(response.header("DAV"), "1, 3, addressbook");
    EXPECT_EQ(response.header("Content-Length"), "0");
    EXPECT_EQ(response.body, "");
  }
  EXPECT_EQ(
      request("OPTIONS", "/", {{"Authorization", basic_authorization("Quorvel", endpoint_.token)}})
          .status,
      200);  // only the first Authorization header counts, and that one is right
}

TEST_F(CardDavHttpTest, PlainResponsesByMethod) {
  struct Case {
    std::string method, path;
    int status;
    std::string headers, body;
  };
  // OPTIONS succeeds for any path, even an unknown one. Writing with PUT or DELETE gets 403 and an
  // explanation, other methods get 405 with Allow. Method names are case-sensitive, so get is
  // refused like POST. A contact URL with nothing before .vcf is a 404.
  const std::vector<Case> cases = {
      {"OPTIONS", "/no/such/thing", 200, "DAV, Allow, Content-Length", ""},
      {"GET", "/", 200, "Content-Type, Content-Length",
       "Quorvel CardDAV endpoint. PROPFIND /addressbook/main/ to discover.\n"},
      {"GET", "/.well-known/carddav/", 200, "Content-Type, Content-Length",
       "Quorvel CardDAV endpoint. PROPFIND /addressbook/main/ to discover.\n"},
      {"PROPFIND", "/.well-known/carddav", 301, "Location, Content-Length", ""},
      {"GET", "/addressbook/main/", 404, "Content-Length", ""},
      {"GET", "/addressbook/main/.vcf", 404, "Content-Length", ""},
      {"PUT", "/addressbook/main/a.vcf", 403, "Content-Type, Content-Length, DAV", kReadOnlyText},
      {"DELETE", "/", 403, "Content-Type, Content-Length, DAV", kReadOnlyText},
      {"get", "/", 405, "Allow, Content-Length", ""},
      {"POST", "/", 405, "Allow, Content-Length", ""},
      {"MKCOL", "/addressbook/new/", 405, "Allow, Content-Length", ""},
      {"PROPPATCH", "/addressbook/main/", 405, "Allow, Content-Length", ""},
  };
  for (const auto& c : cases) {
    const auto response = request(c.method, c.path);
    SCOPED_TRACE(c.method + " " + c.path);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.header_names(), c.headers);
    EXPECT_EQ(response.body, c.body);
    // Sent for empty bodies as well, as 0, so that a client on a kept-alive connection knows where
    // the answer ends.
    EXPECT_EQ(response.header("Content-Length"), std::to_string(c.body.size()));
    // Checked on its own because header_names() leaves Date out: none of the expected lists above
    // contains it.
    EXPECT_TRUE(response.header("Date"));
    // Which answers carry Allow is settled by the header names above; this checks its value where
    // it is present.
    if (response.header("Allow")) {
      EXPECT_EQ(response.header("Allow"), "OPTIONS, GET, HEAD, PROPFIND, REPORT");
    }
  }
}

TEST_F(CardDavHttpTest, GetServesTheVcardWithValidators) {
  const auto raw = add_contact("Ann", "Lee");
  // Requested before the uid is looked up, the same order as in add_three.
  const auto listing =
      request("REPORT", "/", {}, "<sync-collection xmlns=\"DAV:\"><sync-token/></sync-collection>");
  ASSERT_EQ(listing.status, 207);
  const auto uid = uid_of(raw);
  const auto path = "/addressbook/main/" + uid + ".vcf";

  const auto got = request("GET", path);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.header_names(), "Content-Type, ETag, Last-Modified, Content-Length, DAV");
  EXPECT_EQ(got.header("Content-Type"), "text/vcard; charset=utf-8");
  EXPECT_TRUE(std::regex_match(*got.header("ETag"), std::regex("\"quorvel-1-[0-9a-f]{16}\"")));
  EXPECT_TRUE(std::regex_match(*got.header("Last-Modified"),
                               std::regex("[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} "
                                          "\\d\\d:\\d\\d:\\d\\d GMT")));
  // Matches the whole vCard with its CR LF line ends. REV depends on when the test runs, so only
  // its form is checked, and the uid is put in from the lookup.
  EXPECT_TRUE(std::regex_match(got.body, std::regex("BEGIN:VCARD\r\nVERSION:3.0\r\n"
                                                    "PRODID:-//Quorvel//kinroll 0.1//EN\r\n"
                                                    "UID:urn:uuid:" +
                                                    uid +
                                                    "\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\n"
                                                    "REV:\\d{8}T\\d{6}Z\r\nEND:VCARD\r\n")))
      << got.body;
  const auto etag = *got.header("ETag");

  // HEAD has to repeat the headers of GET, with Content-Length giving the size of the body that
  // GET would send.
  const auto head = request("HEAD", path);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header_names(), got.header_names());
  EXPECT_EQ(head.header("Content-Length"), std::to_string(got.body.size()));
  EXPECT_EQ(head.header("ETag"), etag);

  // Both the exact ETag, quotes included, and the star count as a match, and the 304 still carries
  // the validators.
  for (const auto& match : {etag, std::string("*")}) {
    const auto unchanged = request("GET", path, {{"If-None-Match", match}});
    EXPECT_EQ(unchanged.status, 304) << match;
    EXPECT_EQ(unchanged.header_names(), "ETag, Last-Modified, Content-Length");
    EXPECT_EQ(unchanged.header("ETag"), etag);
    EXPECT_EQ(unchanged.body, "");
  }
  // The header is compared as a whole: the tag without quotes, in its weak form or as part of a
  // list does not match, and the client gets the full answer.
  const auto unquoted = etag.substr(1, etag.size() - 2);
  for (const auto& miss : {unquoted, "W/" + etag, etag + ", \"x\""}) {
    EXPECT_EQ(request("GET", path, {{"If-None-Match", miss}}).status, 200) << miss;
  }

  ASSERT_TRUE(call("DeleteRawContact", [&](platform::MessageWriter& w) { w.append(raw); }).ok());
  EXPECT_EQ(request("GET", path).status, 404);
}

TEST_F(CardDavHttpTest, KeepAliveServesRequestsInTurnAndEachNeedsItsOwnCredentials) {
  HttpConnection connection(endpoint_.port);
  // Three requests go out in one piece, so the server must keep the later ones while it answers
  // the first. The third has no credentials and gets 401: the earlier ones do not carry over to
  // the connection. With no body left unread, that 401 does not close it.
  connection.send(http_request("GET", "/", {{"Authorization", authorization()}}) +
                  http_request("OPTIONS", "/", {{"Authorization", authorization()}}) +
                  http_request("OPTIONS", "/", {}));
  EXPECT_EQ(connection.read_response().status, 200);
  EXPECT_EQ(connection.read_response().header_names(), "DAV, Allow, Content-Length");
  EXPECT_EQ(connection.read_response().status, 401);
  EXPECT_FALSE(connection.closed_by_peer(std::chrono::milliseconds(200)));
}

TEST_F(CardDavHttpTest, ConnectionCloseFromTheClientIsHonoured) {
  HttpConnection connection(endpoint_.port);
  connection.send(
      http_request("GET", "/", {{"Authorization", authorization()}, {"Connection", "close"}}));
  const auto response = connection.read_response();
  EXPECT_EQ(response.status, 200);
  // The server confirms the close in its answer before it closes, so the client can tell it from a
  // lost connection.
  EXPECT_EQ(response.header("Connection"), "close");
  EXPECT_TRUE(connection.closed_by_peer());
}

TEST(CardDavConnectionTest, BrokenRequestClosesOnlyItsConnectionWithADebugRecord) {
  // Debug level is needed because the record about a broken request is not logged as a warning.
  ServiceHarness harness({}, {{"SPDLOG_LEVEL", "debug"}});
  const CardDavEndpoint endpoint(harness);
  const auto credentials = basic_authorization("quorvel", endpoint.token);
  // This connection and the half-sent request stay open to the end of the test, so the later
  // answer shows that neither holds up other clients.
  HttpConnection idle(endpoint.port);  // says nothing at all
  HttpConnection half(endpoint.port);
  half.send("GET / HTTP/1.1\r\nHost: x\r\n");
  HttpConnection broken(endpoint.port);
  broken.send("NOT A REQUEST LINE\r\n\r\n");
  EXPECT_TRUE(broken.closed_by_peer());

  HttpConnection other(endpoint.port);
  other.send(http_request("OPTIONS", "/", {{"Authorization", credentials}}));
  EXPECT_EQ(other.read_response().status, 200);
  // Waiting comes first, so the output searched below already holds the record. What follows the
  // http: part is left open in the pattern.
  EXPECT_TRUE(harness.daemon().wait_for_output(" closed: http: "));
  const auto& log = harness.daemon().output();
  EXPECT_TRUE(std::regex_search(
      log, std::regex("debug kinroll::carddav::server: carddav connection 127\\.0\\.0\\.1:\\d+ "
                      "closed: http: [^\n]+\n")))
      << log;
  // Broken input from a client may leave neither a warning from the CardDAV code nor an error in
  // the log.
  EXPECT_EQ(log.find("warning kinroll::carddav"), std::string::npos) << log;
  EXPECT_EQ(log.find(" error "), std::string::npos) << log;
}

}  // namespace
}  // namespace kinroll::testing
