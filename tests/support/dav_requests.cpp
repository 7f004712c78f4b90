/*
 * Builds CardDAV requests as complete strings, sends one with a clock around it, and checks or
 * picks apart the answer. REPORT bodies go through report(), which adds the path and headers they
 * share. Answers are searched as plain text, not parsed as XML, so the checks depend on the exact
 * prefixes and indentation the server writes. The results can feed further requests: a token from
 * sync_token_in() fits sync(), and uids from uids_in() fit multiget(). The check functions throw
 * at the first mismatch, while the extractors return an empty result when nothing matches.
 */
#include "dav_requests.hpp"

#include <chrono>
#include <stdexcept>

namespace kinroll::testing {

namespace {

// The opening tag is part of the prefix, so the same path in other text of the answer is not taken
// for a contact.
constexpr std::string_view kContactPrefix = "<D:href>/addressbook/main/";
constexpr std::string_view kHrefEnd = "</D:href>";
constexpr std::string_view kVcf = ".vcf";

constexpr const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
constexpr const char* kNamespaces = " xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\"";
constexpr const char* kPropWithVcard = "  <D:prop><D:getetag/><C:address-data/></D:prop>\n";

}  // namespace

// `more` is appended without looking for duplicates, so a name passed there that is already
// present would be sent twice.
Headers DavRequests::headers(Headers more) const {
  Headers all{{"Authorization", authorization_}};
  if (close_connection_) all.emplace_back("Connection", "close");
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

std::string DavRequests::get(const std::string& uid) const {
  return http_request("GET", "/addressbook/main/" + uid + ".vcf", headers());
}

std::string DavRequests::propfind_addressbook(const char* depth) const {
  const std::string body =
      std::string(kXmlHead) +
      "<D:propfind xmlns:D=\"DAV:\" xmlns:CS=\"http://calendarserver.org/ns/\">\n"
      "  <D:prop><D:resourcetype/><D:getetag/><CS:getctag/><D:sync-token/></D:prop>\n"
      "</D:propfind>\n";
  return http_request(
      "PROPFIND", "/addressbook/main/",
      headers({{"Depth", depth}, {"Content-Type", "application/xml; charset=utf-8"}}), body);
}

std::string DavRequests::report(const std::string& body) const {
  return http_request("REPORT", "/addressbook/main/",
                      headers({{"Depth", "1"}, {"Content-Type", "application/xml; charset=utf-8"}}),
                      body);
}

// Uids are written into the hrefs as they are, with neither URL nor XML escaping, so they must
// hold no character special to either. An empty span gives a report without hrefs.
std::string DavRequests::multiget(std::span<const std::string> uids) const {
  std::string body =
      std::string(kXmlHead) + "<C:addressbook-multiget" + kNamespaces + ">\n" + kPropWithVcard;
  for (const auto& uid : uids) body += "  <D:href>/addressbook/main/" + uid + ".vcf</D:href>\n";
  return report(body + "</C:addressbook-multiget>\n");
}

std::string DavRequests::sync(const std::string& token, bool address_data) const {
  std::string body = std::string(kXmlHead) + "<D:sync-collection" + kNamespaces + ">\n";
  body += token.empty() ? "  <D:sync-token/>\n" : "  <D:sync-token>" + token + "</D:sync-token>\n";
  body += "  <D:sync-level>1</D:sync-level>\n";
  body += address_data ? kPropWithVcard : "  <D:prop><D:getetag/></D:prop>\n";
  return report(body + "</D:sync-collection>\n");
}

std::string DavRequests::query() const {
  return report(std::string(kXmlHead) + "<C:addressbook-query" + kNamespaces + ">\n" +
                kPropWithVcard + "</C:addressbook-query>\n");
}

Timed exchange(HttpConnection& connection, const std::string& request,
               std::chrono::milliseconds timeout) {
  const auto begin = std::chrono::steady_clock::now();
  connection.send(request);
  // The answer is read while `timed` is being initialised, so the clock reading below covers
  // sending and receiving.
  Timed timed{connection.read_response(false, timeout), 0};
  timed.ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  return timed;
}

void check_multistatus(const HttpResponse& response, const Expected& expected, const char* what) {
  const auto fail = [&](const std::string& why) {
    throw std::runtime_error(std::string(what) + ": " + why);
  };
  if (response.status != 207) fail("status " + std::to_string(response.status) + ", not 207");
  const auto responses = count_of(response.body, "<D:response>");
  if (responses != expected.responses) {
    fail(std::to_string(responses) + " responses, expected " + std::to_string(expected.responses));
  }
  // Requests use the prefix C for this namespace, but the answer is matched with CARD. The vCard
  // must follow its tag directly, so an empty address-data element is not counted.
  const auto vcards = count_of(response.body, "<CARD:address-data>BEGIN:VCARD");
  if (vcards != expected.address_data) {
    fail(std::to_string(vcards) + " vCards, expected " + std::to_string(expected.address_data));
  }
  // An answer without a token yields nullopt, which differs from the expected text and fails as
  // well.
  if (expected.sync_token && sync_token_in(response.body) != expected.sync_token) {
    fail("sync token is not " + *expected.sync_token);
  }
  if (!expected.contains.empty() && count_of(response.body, expected.contains) != 1) {
    fail("does not hold " + expected.contains + " once");
  }
}

void check_vcard(const HttpResponse& response) {
  if (response.status != 200) {
    throw std::runtime_error("GET: status " + std::to_string(response.status) + ", not 200");
  }
  if (response.body.rfind("BEGIN:VCARD", 0) != 0 || !response.header("ETag")) {
    throw std::runtime_error("GET: the answer is not a vCard with an ETag");
  }
}

// Counts matches that do not overlap: "aa" is found once in "aaa". `needle` must not be empty,
// because the search moves on by its length.
std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

std::vector<std::string> uids_in(std::string_view body) {
  std::vector<std::string> uids;
  for (auto at = body.find(kContactPrefix); at != std::string_view::npos;
       at = body.find(kContactPrefix, at)) {
    at += kContactPrefix.size();
    const auto end = body.find(kHrefEnd, at);
    if (end == std::string_view::npos) break;
    const auto path = body.substr(at, end - at);
    // For "/addressbook/main/a1.vcf" the path is "a1.vcf" and the uid "a1". The collection's own
    // href leaves an empty path, which this test drops.
    if (path.ends_with(kVcf)) uids.emplace_back(path.substr(0, path.size() - kVcf.size()));
    at = end;
  }
  return uids;
}

std::optional<std::string> sync_token_in(std::string_view body) {
  // The line break and the two spaces tie the match to an element at the first indentation level,
  // and rfind takes the last one, so a deeper or earlier token is passed over.
  constexpr std::string_view kOpen = "\n  <D:sync-token>";
  const auto at = body.rfind(kOpen);
  if (at == std::string_view::npos) return std::nullopt;
  const auto from = at + kOpen.size();
  const auto end = body.find("</D:sync-token>", from);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(body.substr(from, end - from));
}

}  // namespace kinroll::testing
