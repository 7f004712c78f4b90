// CardDAV writes on the running daemon: PUT and DELETE as clients send them, every
// precondition and refusal with its exact status and DAV:error body, and what a write does to
// the store (counter, change log, Changed signals, sync-collection).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carddav_fixture.hpp"
#include "dav_requests.hpp"
#include "http_client.hpp"

namespace kinroll::testing {
namespace {

// Each card carries the same phone number, so tests can look for its normalized form later. The
// name fills both FN and the first component of N, the other four staying empty. Nothing is
// escaped, so a name with a comma, semicolon or line break would change the card's structure.
std::string card(const std::string& uid, const std::string& name) {
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + name + "\r\nN:" + name +
         ";;;;\r\nTEL;TYPE=CELL:+49 30 1234567\r\nEND:VCARD\r\n";
}

// The answers are compared byte for byte, so the indentation and the final newline are part of the
// expectation. The condition goes in as raw XML and can use the prefixes D: and CARD:, which the
// root element binds.
std::string dav_error(const std::string& condition) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:error xmlns:D=\"DAV:\" "
         "xmlns:CARD=\"urn:ietf:params:xml:ns:carddav\">\n  " +
         condition + "\n</D:error>\n";
}

const Headers kVcard = {{"Content-Type", "text/vcard; charset=utf-8"}};

// Takes the list by value, so that the shared kVcard stays as it is. It appends and doesn't
// replace: a name already in the list would be sent twice.
Headers with(Headers headers, const std::string& name, const std::string& value) {
  headers.emplace_back(name, value);
  return headers;
}

// The fixture is told to start with a writable book; the tests here depend on PUT and DELETE being
// accepted.
class CardDavWriteTest : public CardDavTest {
 protected:
  CardDavWriteTest() : CardDavTest(BookAccess::Writable) {}

  // Asks by GET, since the answer to a PUT that creates or changes a card isn't expected to name
  // an ETag. An answer without the header gives "none", which keeps the result a plain string to
  // compare.
  std::string etag_of(const std::string& name) {
    return request("GET", "/addressbook/main/" + name + ".vcf").header("ETag").value_or("none");
  }
  // Reads the store itself and not an HTTP answer, so it shows whether a request really moved the
  // counter.
  std::int64_t counter() const {
    return db_int("SELECT value FROM sync_state WHERE key = 'change_counter'");
  }
};

// One request after another on one book, each with its exact answer.
struct Step {
  // Printed with each failed check, to tell which step of the table went wrong.
  const char* what;
  std::string method, path;
  Headers headers;
  std::string body;
  int status;
  // The names as header_names() joins them, in the order of the answer. An empty string stands for
  // a 204 that lists none.
  std::string header_names;
  std::string answer;  // the body
};

// The steps share one book and depend on their order. The first one creates a.vcf with uid-a, and
// the refused requests after it must leave that card alone for the later conflicts to occur.
TEST_F(CardDavWriteTest, PutsAndDeletesAnswerAsClientsExpect) {
  const std::string a = "/addressbook/main/a.vcf";
  // Both 409 answers point to a.vcf for different reasons: b.vcf asks for a UID that a.vcf holds,
  // while uid-other is refused because a.vcf already has uid-a. The DELETE with a stale If-Match
  // gets 412, and the plain one after it still finds the card and gets 204. The last PUT shows
  // that a deleted name counts as free for If-None-Match: *, so it creates again with 201.
  const std::vector<Step> steps = {
      {"create", "PUT", a, with(kVcard, "If-None-Match", "*"), card("uid-a", "Ann"), 201,
       "Content-Length", ""},
      {"create again", "PUT", a, with(kVcard, "If-None-Match", "*"), card("uid-a", "Ann"), 412,
       "Content-Length", ""},
      {"stale If-Match", "PUT", a, with(kVcard, "If-Match", "\"quorvel-1-0000000000000000\""),
       card("uid-a", "Ann B"), 412, "Content-Length", ""},
      {"replace without conditions", "PUT", a, kVcard, card("uid-a", "Ann C"), 204, "", ""},
      {"another resource with that UID", "PUT", "/addressbook/main/b.vcf", kVcard,
       card("uid-a", "Bob"), 409, "Content-Type, Content-Length, DAV",
       dav_error("<CARD:no-uid-conflict><D:href>/addressbook/main/a.vcf</D:href>"
                 "</CARD:no-uid-conflict>")},
      {"a resource changing its UID", "PUT", a, kVcard, card("uid-other", "Ann"), 409,
       "Content-Type, Content-Length, DAV",
       dav_error("<CARD:no-uid-conflict><D:href>/addressbook/main/a.vcf</D:href>"
                 "</CARD:no-uid-conflict>")},
      {"no vCard", "PUT", "/addressbook/main/c.vcf", kVcard, "hello", 400,
       "Content-Type, Content-Length, DAV", dav_error("<CARD:valid-address-data/>")},
      {"two vCards", "PUT", "/addressbook/main/c.vcf", kVcard,
       card("uid-c", "Cy") + card("uid-d", "Di"), 400, "Content-Type, Content-Length, DAV",
       dav_error("<CARD:valid-address-data/>")},
      {"another media type",
       "PUT",
       "/addressbook/main/c.vcf",
       {{"Content-Type", "application/json"}},
       card("uid-c", "Cy"),
       415,
       "Content-Type, Content-Length, DAV",
       dav_error("<CARD:supported-address-data/>")},
      {"a name that is no path segment", "PUT", "/addressbook/main/a\"b.vcf", kVcard,
       card("uid-c", "Cy"), 400, "Content-Type, Content-Length",
       "A contact's name must be one path segment: /addressbook/main/NAME.vcf, with NAME made of "
       "letters, digits, -._~!$&'()*+,;=:@ and %-escapes.\n"},
      {"the collection", "PUT", "/addressbook/main/", kVcard, card("uid-c", "Cy"), 405,
       "Allow, Content-Length", ""},
      {"an escaped name", "PUT", "/addressbook/main/x%40y.vcf", kVcard, card("uid-x", "Xi"), 201,
       "Content-Length", ""},
      {"delete with a stale If-Match",
       "DELETE",
       a,
       {{"If-Match", "\"quorvel-1-0\""}},
       "",
       412,
       "Content-Length",
       ""},
      {"delete", "DELETE", a, {}, "", 204, "", ""},
      {"delete again", "DELETE", a, {}, "", 404, "Content-Length", ""},
      {"get the deleted", "GET", a, {}, "", 404, "Content-Length", ""},
      {"put at a deleted name", "PUT", a, with(kVcard, "If-None-Match", "*"), card("uid-a", "Ann"),
       201, "Content-Length", ""},
  };
  // The checks are EXPECT, so one wrong answer doesn't hide the results of the steps behind it.
  for (const auto& step : steps) {
    const auto response = request(step.method, step.path, step.headers, step.body);
    EXPECT_EQ(response.status, step.status) << step.what;
    EXPECT_EQ(response.header_names(), step.header_names) << step.what;
    EXPECT_EQ(response.body, step.answer) << step.what;
  }
  EXPECT_EQ(request("OPTIONS", "/").header("Allow"),
            "OPTIONS, GET, HEAD, PROPFIND, REPORT, PUT, DELETE");
  // The 405 for a PUT on the collection names the same methods as OPTIONS, PUT included, although
  // this URL refuses it.
  EXPECT_EQ(request("PUT", "/addressbook/main/").header("Allow"),
            "OPTIONS, GET, HEAD, PROPFIND, REPORT, PUT, DELETE");
}

TEST_F(CardDavWriteTest, IfMatchWithTheCurrentETagReplacesAndTheServedCardKeepsTheUid) {
  ASSERT_EQ(request("PUT", "/addressbook/main/a.vcf", kVcard, card("uid-a", "Ann")).status, 201);
  // Has to be read before the replacement, because the next PUT sends it as its condition and the
  // end of the test compares the new ETag with it.
  const auto etag = etag_of("a");
  EXPECT_EQ(request("PUT", "/addressbook/main/a.vcf", with(kVcard, "If-Match", etag),
                    card("uid-a", "Ann Lee"))
                .status,
            204);
  const auto served = request("GET", "/addressbook/main/a.vcf").body;
  // The line breaks on both sides make this match a whole FN line, not the start of a longer name.
  EXPECT_NE(served.find("\r\nFN:Ann Lee\r\n"), std::string::npos) << served;
  // The card was sent with TYPE=CELL and comes back as CELL,VOICE: what GET serves is not the text
  // the client uploaded.
  EXPECT_NE(served.find("\r\nTEL;TYPE=CELL,VOICE:+49 30 1234567\r\n"), std::string::npos) << served;
  EXPECT_NE(etag_of("a"), etag);
  // The number search finds the number written over CardDAV.
  EXPECT_EQ(db_int("SELECT COUNT(*) FROM data WHERE data4 = '+49301234567'"), 1);
}

TEST_F(CardDavWriteTest, PuttingBackTheServedCardChangesNothingAndAnswersItsETag) {
  ASSERT_EQ(request("PUT", "/addressbook/main/a.vcf", kVcard, card("uid-a", "Ann")).status, 201);
  const auto served = request("GET", "/addressbook/main/a.vcf");
  // Taken after the card was created, so any difference later on comes from putting the served
  // text back.
  const auto before = counter();
  const auto again = request("PUT", "/addressbook/main/a.vcf", kVcard, served.body);
  EXPECT_EQ(again.status, 204);
  // Here the client's text equals what the server serves, and the answer carries the ETag. The
  // PUTs of card() in the step table are expected to list no such header.
  EXPECT_EQ(again.header("ETag"), served.header("ETag"));
  EXPECT_EQ(counter(), before);
  EXPECT_EQ(request("GET", "/addressbook/main/a.vcf").body, served.body);
}

TEST_F(CardDavWriteTest, EveryWriteMovesTheCounterSignalsAndSyncsLikeAnyChange) {
  // Comes before the first write, or the signal for creating a.vcf could be missed.
  watch_signals();
  const auto start = request("PROPFIND", "/addressbook/main/", {{"Depth", "0"}});
  // Marks the state before the four writes; the sync request at the end asks for what happened
  // since.
  const auto token = sync_token_in(start.body).value_or("");
  ASSERT_EQ(request("PUT", "/addressbook/main/a.vcf", kVcard, card("uid-a", "Ann")).status, 201);
  ASSERT_EQ(request("PUT", "/addressbook/main/a.vcf", kVcard, card("uid-a", "Ann B")).status, 204);
  ASSERT_EQ(request("PUT", "/addressbook/main/b.vcf", kVcard, card("uid-b", "Bob")).status, 201);
  ASSERT_EQ(request("DELETE", "/addressbook/main/b.vcf").status, 204);
  EXPECT_EQ(collected(4), (std::vector<std::string>{"Changed 1 added", "Changed 1 updated",
                                                    "Changed 2 added", "Changed 2 deleted"}));
  // One step for each write: create a is 1, replace a is 2, create b is 3, delete b is 4.
  EXPECT_EQ(counter(), 4);
  std::vector<std::string> log;
  auto db = harness_.open_db();
  SQLite::Statement rows(*db,
                         "SELECT counter || ' ' || raw_contact_id || ' ' || change_kind FROM "
                         "change_log ORDER BY _id");
  while (rows.executeStep()) log.push_back(rows.getColumn(0).getString());
  // Creating and replacing are both logged as put. Requests sent one by one keep a row each, so
  // contact 1 appears twice.
  EXPECT_EQ(log, (std::vector<std::string>{"1 1 put", "2 1 put", "3 2 put", "4 2 delete"}));
  // The writer's own sync lists both: one changed, one gone.
  HttpConnection connection(endpoint_.port);
  connection.send(DavRequests(authorization()).sync(token, false));
  const auto body = connection.read_response().body;
  // The new token carries the counter value 4, so a later sync can start after the last of these
  // writes.
  EXPECT_EQ(sync_token_in(body), "data:,4");
  // These are the resource names a and b, not the vCard UIDs uid-a and uid-b. The list includes b
  // although it was created and deleted after the old token, so the client may be told of a
  // removal it never saw as an addition.
  EXPECT_EQ(uids_in(body), (std::vector<std::string>{"a", "b"}));
  EXPECT_NE(body.find("<D:href>/addressbook/main/b.vcf</D:href>\n    <D:status>HTTP/1.1 404 Not "
                      "Found</D:status>"),
            std::string::npos)
      << body;
  // D-Bus sees the contact written over CardDAV in the account of its own.
  EXPECT_EQ(db_int("SELECT COUNT(*) FROM raw_contacts WHERE account_type = 'org.quorvel.carddav' "
                   "AND carddav_uid = 'a' AND display_name = 'Ann B' AND deleted = 0"),
            1);
}

}  // namespace
}  // namespace kinroll::testing
