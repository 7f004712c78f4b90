// WebDAV discovery and reports of the running daemon: every PROPFIND URL and Depth, the three
// REPORTs, and a client's sync rounds, compared byte for byte.

#include <gtest/gtest.h>

#include <regex>

#include "carddav_fixture.hpp"

namespace kinroll::testing {
namespace {

// Compares the daemon's WebDAV answers with XML documents assembled here from string pieces. The
// builders produce the expected response elements, and expect_multistatus puts them into the
// common frame and compares status, headers and the whole body, so order and white space count.
// Contacts are created over D-Bus and read back by GET, and the ETag, date and vCard from that GET
// become the expected properties in PROPFIND and REPORT answers. The store's counter runs through
// ctag and sync token, so each write in a test has to be matched by the number expected after it.
const std::string kFrameOpen =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:multistatus xmlns:D=\"DAV:\" xmlns:CARD=\"urn:ietf:params:xml:ns:carddav\" "
    "xmlns:CS=\"http://calendarserver.org/ns/\">\n";
const std::string kFrameClose = "</D:multistatus>\n";

// One response element with all properties under a single 200 status. Each entry of props becomes
// a line behind eight spaces, so entries that are nested deeper bring two more of their own. href
// and props are pasted in unchanged and must already be escaped for XML.
std::string block(const std::string& href, const std::vector<std::string>& props) {
  std::string out =
      "  <D:response>\n    <D:href>" + href + "</D:href>\n    <D:propstat>\n      <D:prop>\n";
  for (const auto& p : props) out += "        " + p + "\n";
  return out +
         "      </D:prop>\n      <D:status>HTTP/1.1 200 OK</D:status>\n    </D:propstat>\n"
         "  </D:response>\n";
}

// The form for a member that was deleted or is unknown: the status stands directly in the
// response, without a propstat. href must already be escaped.
std::string missing(const std::string& href) {
  return "  <D:response>\n    <D:href>" + href +
         "</D:href>\n    <D:status>HTTP/1.1 404 Not Found</D:status>\n  </D:response>\n";
}

// Kept apart from the next piece because the root lists the two in this order and the principal in
// the opposite one.
const std::string kCupHref =
    "<D:current-user-principal><D:href>/principals/quorvel/</D:href></D:current-user-principal>";
const std::string kPurlHref =
    "<D:principal-URL><D:href>/principals/quorvel/</D:href></D:principal-URL>";
const std::string kHomeSet =
    "<CARD:addressbook-home-set><D:href>/addressbook/</D:href></CARD:addressbook-home-set>";

// The counter shows up twice: 6 gives the ctag 6 and the sync token data:,6. After a write, a
// block built with the old number no longer matches.
std::string address_book(std::int64_t counter) {
  const auto c = std::to_string(counter);
  return block(
      "/addressbook/main/",
      {"<D:resourcetype><D:collection/><CARD:addressbook/></D:resourcetype>",
       "<D:displayname>Quorvel Contacts</D:displayname>",
       "<CARD:addressbook-description>Quorvel unified contacts</CARD:addressbook-description>",
       "<CARD:supported-address-data>",
       "  <CARD:address-data-type content-type=\"text/vcard\" version=\"3.0\"/>",
       "</CARD:supported-address-data>", "<CARD:max-resource-size>1048576</CARD:max-resource-size>",
       "<CS:getctag>" + c + "</CS:getctag>", "<D:sync-token>data:," + c + "</D:sync-token>",
       "<D:supported-report-set>",
       "  <D:supported-report><D:report><CARD:addressbook-query/></D:report></D:supported-report>",
       "  <D:supported-report><D:report><CARD:addressbook-multiget/></D:report>"
       "</D:supported-report>",
       "  <D:supported-report><D:report><D:sync-collection/></D:report></D:supported-report>",
       "</D:supported-report-set>", "<D:current-user-privilege-set>",
       "  <D:privilege><D:read/></D:privilege>",
       "  <D:privilege><D:read-current-user-privilege-set/></D:privilege>",
       "  <D:privilege><D:read-acl/></D:privilege>", "</D:current-user-privilege-set>"});
}

// Escapes text the way the server is expected to inside an element, so Tom & Jo becomes Tom &amp;
// Jo. A carriage return turns into a character reference because an XML parser would otherwise
// reduce CR LF to LF and change the vCard; the line feed stays as it is.
std::string escaped(std::string text) {
  std::string out;
  for (const char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '\r')
      out += "&#13;";
    else
      out += c;
  }
  return out;
}

// A contact as a GET shows it, and its block in PROPFIND and REPORT answers.
struct Served {
  // All taken from one GET; etag keeps the quotes it has in the header.
  std::string uid, etag, modified, vcard;
  std::string href() const { return "/addressbook/main/" + uid + ".vcf"; }
  std::vector<std::string> props(bool with_vcard) const {
    // The header's outer quotes are cut off and written as entities: for "abc", five characters,
    // substr(1, 3) leaves abc. An empty etag would make substr throw. The content length counts
    // the vCard as GET delivers it, not its longer escaped form.
    std::vector<std::string> lines = {
        "<D:getetag>&quot;" + etag.substr(1, etag.size() - 2) + "&quot;</D:getetag>",
        "<D:getcontenttype>text/vcard; charset=utf-8</D:getcontenttype>",
        "<D:getcontentlength>" + std::to_string(vcard.size()) + "</D:getcontentlength>",
        "<D:getlastmodified>" + modified + "</D:getlastmodified>"};
    if (with_vcard)
      lines.push_back("<CARD:address-data>" + escaped(vcard) + "</CARD:address-data>");
    return lines;
  }
  std::string propfind_block() const {
    // A PROPFIND block differs from a REPORT block without a vCard just by the empty resourcetype
    // in front.
    auto lines = props(false);
    lines.insert(lines.begin(), "<D:resourcetype/>");
    return block(href(), lines);
  }
  std::string report_block(bool with_vcard) const { return block(href(), props(with_vcard)); }
};

const std::string kSyncBody =
    "<?xml version=\"1.0\"?><D:sync-collection xmlns:D=\"DAV:\" "
    "xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:sync-token>{token}</D:sync-token>"
    "<D:sync-level>1</D:sync-level><D:prop><D:getetag/>{data}</D:prop></D:sync-collection>";

// The braces are escaped because a bare one is a repetition count in a regular expression. The
// token is used as a replacement format, so it must not contain a dollar sign, and it is not
// escaped for XML.
std::string sync_body(const std::string& token, bool with_vcard) {
  auto body = std::regex_replace(kSyncBody, std::regex("\\{token\\}"), token);
  return std::regex_replace(body, std::regex("\\{data\\}"), with_vcard ? "<C:address-data/>" : "");
}

class CardDavDavTest : public CardDavTest {
 protected:
  // Creates contacts Ann Lee, Bob Ng, Cy Oz over D-Bus (counter 6) and reads each back by GET.
  void add_three() {
    for (const auto& [given, family] : std::vector<std::pair<std::string, std::string>>{
             {"Ann", "Lee"}, {"Bob", "Ng"}, {"Cy", "Oz"}}) {
      raws_.push_back(add_contact(given, family));
    }
    // The listing is fetched and checked before any uid is looked up;
    // GetServesTheVcardWithValidators keeps the same order with a REPORT.
    ASSERT_EQ(request("PROPFIND", "/addressbook/main/", {{"Depth", "1"}}).status, 207);
    for (const auto raw : raws_) served_.push_back(get(uid_of(raw)));
  }

  // The result serves as the expectation for later answers, so dates and ETags that differ between
  // runs need not be written into the tests. A missing header becomes an empty string.
  Served get(const std::string& uid) {
    const auto response = request("GET", "/addressbook/main/" + uid + ".vcf");
    EXPECT_EQ(response.status, 200);
    return {uid, response.header("ETag").value_or(""),
            response.header("Last-Modified").value_or(""), response.body};
  }

  // Sent to the root and not to the address book, so the answers also show that the path does not
  // choose the data.
  HttpResponse report(const std::string& body) { return request("REPORT", "/", {}, body); }

  // blocks has to list the responses in the server's order and, for a sync-collection, end with
  // the sync-token line.
  void expect_multistatus(const HttpResponse& response, const std::string& blocks) {
    EXPECT_EQ(response.status, 207);
    EXPECT_EQ(response.header_names(), "Content-Type, Content-Length, DAV");
    EXPECT_EQ(response.header("Content-Type"), "application/xml; charset=utf-8");
    EXPECT_EQ(response.body, kFrameOpen + blocks + kFrameClose);
    // Holds for answers with vCards because their carriage returns arrive as character references.
    EXPECT_EQ(response.body.find('\r'), std::string::npos);
  }

  // raws_ and served_ share their order: index 0 is Ann, 1 is Bob and 2 is Cy in both. The tests
  // pick contacts by these numbers.
  std::vector<std::uint32_t> raws_;
  std::vector<Served> served_;
};

TEST_F(CardDavDavTest, DiscoveryDocumentsForEveryUrlAndDepth) {
  const auto root =
      block("/", {"<D:resourcetype><D:collection/></D:resourcetype>",
                  "<D:displayname>Quorvel</D:displayname>", kCupHref, kPurlHref, kHomeSet});
  const auto principals = block("/principals/", {"<D:resourcetype><D:collection/></D:resourcetype>",
                                                 "<D:displayname>Principals</D:displayname>"});
  const auto principal =
      block("/principals/quorvel/",
            {"<D:resourcetype><D:collection/><D:principal/></D:resourcetype>",
             "<D:displayname>quorvel</D:displayname>", kPurlHref, kCupHref, kHomeSet});
  // The home collection answers with its own block and a short one for the address book, even at
  // Depth 0.
  const auto home =
      block("/addressbook/", {"<D:resourcetype><D:collection/></D:resourcetype>",
                              "<D:displayname>Quorvel address books</D:displayname>", kCupHref}) +
      block("/addressbook/main/",
            {"<D:resourcetype><D:collection/><CARD:addressbook/></D:resourcetype>",
             "<D:displayname>Quorvel Contacts</D:displayname>"});
  // Doubled or missing trailing slashes lead to the same document. No contact exists yet, so the
  // counter is 0 and the address book looks the same at each depth; the next test shows where
  // depth matters.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", root},
      {"///", root},
      {"/principals", principals},
      {"/principals/", principals},
      {"/principals//", principals},
      {"/principals/quorvel/", principal},
      {"/addressbook/", home},
      {"/addressbook/main/", address_book(0)},
      {"/addressbook/main", address_book(0)},
  };
  for (const auto& [path, blocks] : cases) {
    // The empty string means that no Depth header is sent at all.
    for (const auto* depth : {"", "0", "1", "infinity"}) {
      SCOPED_TRACE(path + " Depth " + depth);
      Headers headers;
      if (*depth) headers.emplace_back("Depth", depth);
      // The request body never matters.
      expect_multistatus(
          request("PROPFIND", path, headers, "<propfind xmlns=\"DAV:\"><allprop/></propfind>"),
          blocks);
    }
  }
  // An unknown URL gets a plain 404 with no XML around it, unlike an unknown href inside a REPORT,
  // which gets a 404 element in a 207 answer.
  for (const auto* path : {"/nothing", "/addressbook/other/", "/addressbook/main/unknown.vcf",
                           "/principals/someone/"}) {
    const auto response = request("PROPFIND", path, {{"Depth", "1"}});
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_EQ(response.header_names(), "Content-Length") << path;
  }
}

TEST_F(CardDavDavTest, AddressBookListsItsMembersOnlyWhenDeep) {
  add_three();
  expect_multistatus(request("PROPFIND", "/addressbook/main/", {{"Depth", "0"}}), address_book(6));
  std::string members;
  // Members are expected in the order they were created, after the block of the address book
  // itself.
  for (const auto& s : served_) members += s.propfind_block();
  expect_multistatus(request("PROPFIND", "/addressbook/main/", {{"Depth", "1"}}),
                     address_book(6) + members);
  // PROPFIND accepts a slash after the contact's name and answers with the href without it. The
  // multiget in the next test treats the same form as missing.
  expect_multistatus(request("PROPFIND", served_[1].href() + "/"), served_[1].propfind_block());
}

TEST_F(CardDavDavTest, ReportsAnswerWithEntriesAndVcards) {
  add_three();
  // Properties kept from a card, its own UID among them, are served by GET and every REPORT.
  for (const auto& fields : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"data1", "item1"},
            {"data2", "X-ABRELATEDNAMES"},
            {"data3", ";TYPE=pref"},
            {"data4", "Jo"}},
           {{"data2", "UID"}, {"data4", "bob-card-7"}}}) {
    ASSERT_TRUE(call("AddData", [&](platform::MessageWriter& w) {
                  w.append(raws_[1]).append(std::string("vnd.quorvel.cursor.item/vcard_property"));
                  append_text_dict(w, fields);
                }).ok());
  }
  served_[1] = get(served_[1].uid);
  EXPECT_NE(served_[1].vcard.find("\r\nUID:bob-card-7\r\nFN:Bob Ng\r\n"), std::string::npos)
      << served_[1].vcard;
  EXPECT_NE(served_[1].vcard.find("\r\nitem1.X-ABRELATEDNAMES;TYPE=pref:Jo\r\nREV:"),
            std::string::npos)
      << served_[1].vcard;
  EXPECT_EQ(served_[1].vcard.find("urn:uuid:"), std::string::npos) << served_[1].vcard;
  const std::string query_head =
      "<C:addressbook-query xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">"
      "<D:prop><D:getetag/>";
  const std::string query_tail =
      "</D:prop><C:filter><C:prop-filter name=\"FN\"/></C:filter></C:addressbook-query>";
  std::string plain, full;
  for (const auto& s : served_) {
    plain += s.report_block(false);
    full += s.report_block(true);
  }
  expect_multistatus(report(query_head + query_tail), plain);
  expect_multistatus(report(query_head + "<C:address-data/>" + query_tail), full);
  // address-data outside prop asks for nothing.
  expect_multistatus(report("<addressbook-query xmlns=\"urn:ietf:params:xml:ns:carddav\">"
                            "<address-data/></addressbook-query>"),
                     plain);

  const auto port = std::to_string(endpoint_.port);
  const std::string multiget =
      "<card:addressbook-multiget xmlns:d=\"DAV:\" xmlns:card=\"urn:ietf:params:xml:ns:carddav\">"
      "<d:prop><d:getetag/><card:address-data/></d:prop>"
      "<d:href>" +
      served_[2].href() +
      "</d:href>"
      "<d:href> http://127.0.0.1:" +
      port + served_[0].href() +
      " </d:href>"
      "<d:href>/addressbook/main/unknown.vcf</d:href>"
      "<d:href>" +
      served_[1].href() +
      "/</d:href>"
      "<d:href>/addressbook/main/a&amp;b.vcf</d:href>"
      "<d:href>https://elsewhere</d:href>"
      "</card:addressbook-multiget>";
  expect_multistatus(report(multiget),
                     served_[2].report_block(true) + served_[0].report_block(true) +
                         missing("/addressbook/main/unknown.vcf") +
                         missing(served_[1].href() + "/") +
                         missing("/addressbook/main/a&amp;b.vcf") + missing("https://elsewhere"));
  expect_multistatus(report("<addressbook-multiget xmlns=\"urn:ietf:params:xml:ns:carddav\"/>"),
                     "");
  expect_multistatus(report(sync_body("", true)),
                     full + "  <D:sync-token>data:,8</D:sync-token>\n");
}

TEST_F(CardDavDavTest, SyncRoundsFollowChangesAndDeletes) {
  add_three();
  std::string all;
  for (const auto& s : served_) all += s.report_block(false);
  // A token that is empty, lacks its number or comes from elsewhere is not refused; it starts over
  // with the full list and the current token.
  for (const auto& token : {std::string(), std::string("data:,"), std::string("foreign-token-7")}) {
    SCOPED_TRACE("token " + token);
    expect_multistatus(report(sync_body(token, false)),
                       all + "  <D:sync-token>data:,6</D:sync-token>\n");
  }
  // A request without any sync-token element is treated the same way.
  expect_multistatus(report("<sync-collection xmlns=\"DAV:\"/>"),
                     all + "  <D:sync-token>data:,6</D:sync-token>\n");
  // With the current token nothing has changed, so the answer is the token alone.
  expect_multistatus(report(sync_body("data:,6", true)),
                     "  <D:sync-token>data:,6</D:sync-token>\n");

  // One write, so the counter goes from 6 to 7. The note holds characters that stay plain in the
  // GET answer but must be escaped inside the REPORT.
  ASSERT_TRUE(call("AddData", [&](platform::MessageWriter& w) {
                w.append(raws_[1]).append(std::string("vnd.android.cursor.item/note"));
                append_text_dict(w, {{"note", "likes <tea> & cake"}});
              }).ok());
  // Read again because the copy in served_ is out of date: the note changes both vCard and ETag.
  const auto changed = get(served_[1].uid);
  EXPECT_NE(changed.vcard.find("NOTE:likes <tea> & cake\r\n"), std::string::npos);
  EXPECT_NE(changed.etag, served_[1].etag);
  // Since token 6 only Bob has changed, so Ann and Cy are left out.
  expect_multistatus(report(sync_body("data:,6", true)),
                     changed.report_block(true) + "  <D:sync-token>data:,7</D:sync-token>\n");

  ASSERT_TRUE(
      call("DeleteRawContact", [&](platform::MessageWriter& w) { w.append(raws_[0]); }).ok());
  // A deletion is reported as a 404 under the contact's old href, and the counter moves on to 8.
  expect_multistatus(report(sync_body("data:,7", false)),
                     missing(served_[0].href()) + "  <D:sync-token>data:,8</D:sync-token>\n");
  // Once the client holds token 8, the deletion is not repeated.
  expect_multistatus(report(sync_body("data:,8", false)),
                     "  <D:sync-token>data:,8</D:sync-token>\n");
  // A full listing shows no trace of Ann, unlike the sync answer, and has Bob with his new ETag in
  // his old place.
  expect_multistatus(request("PROPFIND", "/addressbook/main/", {{"Depth", "1"}}),
                     address_book(8) + changed.propfind_block() + served_[2].propfind_block());
}

TEST_F(CardDavDavTest, BadReportBodiesAreRefused) {
  const std::string unsupported =
      "This server only implements addressbook-query, addressbook-multiget and sync-collection.\n";
  struct Case {
    std::string name, body;
    int status;
    std::string text;
  };
  // Bodies that are not complete XML get 400, including the empty one and the lone comment, which
  // have no root element. A well-formed report of an unknown kind gets 403 and a text naming the
  // supported ones.
  const std::vector<Case> cases = {
      {"empty", "", 400, "malformed REPORT body\n"},
      {"comment only", "<!-- nothing -->", 400, "malformed REPORT body\n"},
      {"mismatched", "<sync-collection><href></sync-collection>", 400, "malformed REPORT body\n"},
      {"truncated", "<sync-collection xmlns=\"DAV:\"><sync-token>", 400, "malformed REPORT body\n"},
      {"calendar query", "<C:calendar-query xmlns:C=\"urn:ietf:params:xml:ns:caldav\"/>", 403,
       unsupported},
  };
  for (const auto& c : cases) {
    const auto response = report(c.body);
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(response.body, c.text) << c.name;
    // The DAV header comes with the 403 but not with the 400.
    EXPECT_EQ(response.header_names(), c.status == 403 ? "Content-Type, Content-Length, DAV"
                                                       : "Content-Type, Content-Length")
        << c.name;
  }
}

}  // namespace
}  // namespace kinroll::testing
