#pragma once
// The REPORT request body: which report is asked for, the hrefs of a multiget, the
// sync token of a sync-collection and whether the vCards are wanted. Read with libxml2's
// xmlTextReader; only element local names are looked at.
//
// Threads: call init_xml() once at start-up on the main thread. After that,
// parse_report_body may run on several threads at once: every call owns its readers, and each
// reader reports its errors to its own structured handler (xmlTextReaderSetStructuredErrorHandler);
// errors raised outside the reader's context go to the calling thread's structured handler,
// which is set for the parse and restored after it. libxml2 prints nothing.

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kinroll::carddav {

// From the local name of the body's top-level element.
enum class ReportKind { AddressbookQuery, AddressbookMultiget, SyncCollection, Other };

struct ReportRequest {
  // The trimmed contents of the `href` elements in document order, empty ones left out.
  std::vector<std::string> hrefs;
  // The trimmed content of the last `sync-token` element; empty for <sync-token/>.
  std::optional<std::string> sync_token;
  ReportKind kind = ReportKind::Other;
  // The top-level element's local name when `kind` is Other; empty otherwise.
  std::string other_name;
  // An `address-data` element started while a `prop` element was open.
  bool want_address_data = false;

  bool operator==(const ReportRequest&) const = default;
};

class ReportParseError : public std::exception {
 public:
  enum class Kind { Xml, NonUtf8ElementName, EmptyBody };

  static ReportParseError xml(std::string_view reader_text);
  static ReportParseError non_utf8_element_name();
  static ReportParseError empty_body();

  Kind kind() const noexcept { return kind_; }
  // "xml: " + the reader's error text, "non-utf8 element name" or
  // "empty body or missing root element".
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  ReportParseError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

// Initialises libxml2 (xmlInitParser). Call once on the main thread before any other thread
// parses; later calls do nothing. parse_report_body also calls it, so a single-threaded
// program may skip it.
void init_xml();

// The parsed body, or ReportParseError. The body is hostile input: the reader gets no network
// access, loads no DTD, never substitutes entities other than character and predefined
// references (any other entity reference inside an href or sync-token is an Xml error) and
// reports invalid UTF-8 anywhere as an Xml error.
ReportRequest parse_report_body(std::string_view bytes);

}  // namespace kinroll::carddav
