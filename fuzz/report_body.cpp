// parse_report_body on any bytes. It fails only with ReportParseError, and libxml2 prints
// nothing (whatever would reach its default error printer aborts instead). What it returns holds
// together: a supported kind carries no other name, hrefs are non-empty UTF-8 without white
// space at their ends, and so is the sync token. A body written back from the result, with the
// escaping the server uses for hrefs, reads back to the same hrefs, token and address-data wish.
#include "carddav/report_body.hpp"

#include <libxml/xmlerror.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "carddav/multistatus.hpp"
#include "platform/utf8.hpp"
#include "promise.hpp"

namespace {

using kinroll::carddav::ReportKind;
using kinroll::carddav::ReportParseError;
using kinroll::carddav::ReportRequest;

using kinroll::fuzz::require;

KINROLL_FUZZ_HARNESS void print_is_a_finding(void*, const char* format, ...) {
  std::fprintf(stderr, "libxml2 printed: %s", format);
  require(false, "libxml2 prints nothing");
}

KINROLL_FUZZ_HARNESS bool is_trimmed_text(std::string_view text) {
  return kinroll::platform::valid_utf8(text) &&
         kinroll::platform::trim_unicode_space(text).size() == text.size();
}

KINROLL_FUZZ_HARNESS std::string_view element_of(ReportKind kind) {
  switch (kind) {
    case ReportKind::AddressbookQuery:
      return "C:addressbook-query";
    case ReportKind::AddressbookMultiget:
      return "C:addressbook-multiget";
    case ReportKind::SyncCollection:
      return "D:sync-collection";
    case ReportKind::Other:
      break;
  }
  return "D:other-report";
}

// The request as a client would write it, with prefixes of its own choosing.
KINROLL_FUZZ_HARNESS std::string written_back(const ReportRequest& request) {
  const auto root = element_of(request.kind);
  std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<";
  body.append(root).append(
      " xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">\n  <D:prop>");
  if (request.want_address_data) body.append("<C:address-data/>");
  body.append("<D:getetag/></D:prop>\n");
  for (const auto& href : request.hrefs) {
    body.append("  <D:href>").append(kinroll::carddav::xml_text(href)).append("</D:href>\n");
  }
  if (request.sync_token) {
    body.append("  <D:sync-token>")
        .append(kinroll::carddav::xml_text(*request.sync_token))
        .append("</D:sync-token>\n");
  }
  body.append("</").append(root).append(">\n");
  return body;
}

KINROLL_FUZZ_HARNESS void check(const ReportRequest& request) {
  require(request.kind == ReportKind::Other || request.other_name.empty(),
          "a supported report has no other name");
  for (const auto& href : request.hrefs) {
    require(!href.empty() && is_trimmed_text(href), "an href is trimmed non-empty UTF-8");
  }
  require(!request.sync_token || is_trimmed_text(*request.sync_token),
          "the sync token is trimmed UTF-8");

  ReportRequest again;
  try {
    again = kinroll::carddav::parse_report_body(written_back(request));
  } catch (const ReportParseError& e) {
    std::fprintf(stderr, "written back: %s\n", e.what());
    require(false, "a body written back from a result parses");
  }
  require(again.hrefs == request.hrefs && again.sync_token == request.sync_token &&
              again.want_address_data == request.want_address_data &&
              (request.kind == ReportKind::Other || again.kind == request.kind),
          "a body written back from a result reads back the same");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xmlSetGenericErrorFunc(nullptr, print_is_a_finding);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ReportRequest request;
  try {
    request = kinroll::carddav::parse_report_body(bytes);
  } catch (const ReportParseError&) {
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "parse_report_body threw: %s\n", e.what());
    require(false, "parse_report_body fails only with ReportParseError");
  }
  check(request);
  return 0;
}
