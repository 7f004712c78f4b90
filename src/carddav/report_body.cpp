#include "carddav/report_body.hpp"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlversion.h>

#include <climits>
#include <memory>
#include <mutex>

#include "platform/utf8.hpp"

namespace kinroll::carddav {

namespace {

// What the reader is told (security review: this is hostile input):
// - XML_PARSE_NONET: nothing is ever fetched over the network.
// - No XML_PARSE_NOENT: only character and predefined references are substituted; a reference to
//   any other entity stays an entity-reference node (refused below when inside an href or
//   sync-token), so internal entities never expand into captured text, and external entities
//   are neither loaded nor read. libxml2 2.9.14 still checks an internal entity's content at
//   its first reference, with its entity-loop and amplification guard, so nested
//   ("billion laughs") entities end in an error instead of growing memory.
// - No XML_PARSE_DTDLOAD, DTDATTR or DTDVALID: no external DTD subset is loaded and nothing is
//   validated or defaulted from a DTD. No XINCLUDE.
// - No XML_PARSE_HUGE: libxml2's limits (depth 256, 10 MB per text node, name lengths) stay on.
// - XML_PARSE_IGNORE_ENC with the encoding "UTF-8" given to the reader: the body is read as
//   UTF-8 whatever its XML declaration says, so bytes that are not UTF-8 are an error instead of
//   being transcoded from a declared Latin-1 or UTF-16.
constexpr int kReaderOptions = XML_PARSE_NONET | XML_PARSE_IGNORE_ENC;
constexpr const char* kEncoding = "UTF-8";

constexpr std::string_view kXmlSpace = " \t\r\n";

std::string_view as_view(const xmlChar* text) {
  return text == nullptr ? std::string_view()
                         : std::string_view(reinterpret_cast<const char*>(text));
}

ReportKind kind_of(std::string_view local_name) {
  if (local_name == "addressbook-query") return ReportKind::AddressbookQuery;
  if (local_name == "addressbook-multiget") return ReportKind::AddressbookMultiget;
  if (local_name == "sync-collection") return ReportKind::SyncCollection;
  return ReportKind::Other;
}

// The part after the last ":" of a qualified name; prefixes and namespaces are not checked.
std::string_view local_name_of(xmlTextReaderPtr reader) {
  const auto name = as_view(xmlTextReaderConstName(reader));
  const auto colon = name.rfind(':');
  const auto local = colon == std::string_view::npos ? name : name.substr(colon + 1);
  if (!platform::valid_utf8(local)) throw ReportParseError::non_utf8_element_name();
  return local;
}

// The scanner state over the reader's events; only local names are looked at.
class Scan {
 public:
  struct Result {
    bool has_kind = false;
    ReportKind kind = ReportKind::Other;
    std::string other_name;
    std::vector<std::string> hrefs;
    std::optional<std::string> sync_token;
    bool want_address_data = false;
  };

  void on_node(xmlTextReaderPtr reader) {
    switch (xmlTextReaderNodeType(reader)) {
      case XML_READER_TYPE_ELEMENT:
        if (xmlTextReaderIsEmptyElement(reader) == 1) {
          on_empty_element(local_name_of(reader));
        } else {
          on_start(local_name_of(reader));
        }
        break;
      case XML_READER_TYPE_END_ELEMENT:
        on_end(local_name_of(reader));
        break;
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        // Character and predefined references are already resolved and the text checked as
        // UTF-8 by the reader.
        if (capturing()) buffer_.append(as_view(xmlTextReaderConstValue(reader)));
        break;
      case XML_READER_TYPE_ENTITY_REFERENCE:
        // A reference the reader did not substitute: an entity of the document's DTD (never
        // expanded) or, beside an external DTD subset, an undeclared one.
        if (capturing()) {
          throw ReportParseError::xml("Entity '" +
                                      std::string(as_view(xmlTextReaderConstName(reader))) +
                                      "' is not a character or predefined entity reference");
        }
        break;
      default:
        // CDATA sections, comments, processing instructions and the document type: ignored.
        break;
    }
  }

  Result& result() { return result_; }

 private:
  bool capturing() const { return capture_href_ || capture_token_; }

  void set_kind(std::string_view local) {
    result_.has_kind = true;
    result_.kind = kind_of(local);
    result_.other_name = result_.kind == ReportKind::Other ? std::string(local) : std::string();
  }

  void on_start(std::string_view local) {
    if (depth_ == 0) {
      set_kind(local);
    } else if (local == "prop") {
      in_prop_ = true;
    } else if (local == "href") {
      buffer_.clear();
      capture_href_ = true;
    } else if (local == "sync-token") {
      buffer_.clear();
      capture_token_ = true;
    } else if (local == "address-data") {
      if (in_prop_) result_.want_address_data = true;
    }
    ++depth_;
  }

  void on_empty_element(std::string_view local) {
    if (depth_ == 0) {
      set_kind(local);
    } else if (local == "sync-token") {
      result_.sync_token.emplace();
    } else if (local == "address-data") {
      if (in_prop_) result_.want_address_data = true;
    }
  }

  void on_end(std::string_view local) {
    if (local == "prop") {
      in_prop_ = false;
    } else if (local == "href") {
      const auto href = platform::trim_unicode_space(buffer_);
      if (!href.empty()) result_.hrefs.emplace_back(href);
      capture_href_ = false;
      buffer_.clear();
    } else if (local == "sync-token") {
      result_.sync_token.emplace(platform::trim_unicode_space(buffer_));
      capture_token_ = false;
      buffer_.clear();
    }
    if (depth_ > 0) --depth_;
  }

  Result result_;
  std::size_t depth_ = 0;
  bool in_prop_ = false;
  bool capture_href_ = false;
  bool capture_token_ = false;
  std::string buffer_;
};

// The first fatal error of one reader.
struct ReaderErrors {
  bool fatal = false;
  int code = 0;
  int state = -1;  // where the parser stood: its xmlParserInputState
  std::string text;
  std::string first_error_text;  // the first error of lower level (kept for a message only)
};

std::string error_text(const xmlError* error) {
  std::string text(error->message == nullptr ? "unknown error" : error->message);
  while (!text.empty() && kXmlSpace.find(text.back()) != std::string_view::npos) text.pop_back();
  for (auto& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// The structured handler of each reader. Warnings and recoverable errors (namespace checks,
// for instance) are ignored: the reader keeps going and prefixes are not checked.
void record_error(void* arg, xmlErrorPtr error) {
  if (arg == nullptr || error == nullptr) return;
  auto& errors = *static_cast<ReaderErrors*>(arg);
  try {
    if (error->level == XML_ERR_FATAL && !errors.fatal) {
      errors.fatal = true;
      errors.code = error->code;
      if (error->domain == XML_FROM_PARSER && error->ctxt != nullptr) {
        errors.state = static_cast<xmlParserCtxtPtr>(error->ctxt)->instate;
      }
      errors.text = error_text(error);
    } else if (error->level == XML_ERR_ERROR && errors.first_error_text.empty()) {
      errors.first_error_text = error_text(error);
    }
  } catch (...) {
    // Out of memory while copying a message: the reader's own status still reports failure.
  }
}

struct ReaderFree {
  void operator()(xmlTextReaderPtr reader) const { xmlFreeTextReader(reader); }
};

// Errors libxml2 raises outside the reader's parser context never reach the reader's handler;
// by default libxml2 prints them. One is a failed conversion from an encoding it guessed from
// the first bytes (a body beginning "<" and three NULs reads as UCS-4). For one parse they go
// to the parse's own record instead. libxml2 keeps these handlers per thread, so parses on
// other threads are not affected.
class ThreadErrorsTo {
 public:
  explicit ThreadErrorsTo(ReaderErrors& errors)
      : previous_(xmlStructuredError), previous_context_(xmlStructuredErrorContext) {
    xmlSetStructuredErrorFunc(&errors, record_error);
  }
  ~ThreadErrorsTo() { xmlSetStructuredErrorFunc(previous_context_, previous_); }
  ThreadErrorsTo(const ThreadErrorsTo&) = delete;
  ThreadErrorsTo& operator=(const ThreadErrorsTo&) = delete;

 private:
  xmlStructuredErrorFunc previous_;
  void* previous_context_;
};

}  // namespace

ReportParseError ReportParseError::xml(std::string_view reader_text) {
  return ReportParseError(Kind::Xml, "xml: " + std::string(reader_text));
}

ReportParseError ReportParseError::non_utf8_element_name() {
  return ReportParseError(Kind::NonUtf8ElementName, "non-utf8 element name");
}

ReportParseError ReportParseError::empty_body() {
  return ReportParseError(Kind::EmptyBody, "empty body or missing root element");
}

void init_xml() {
  static std::once_flag once;
  std::call_once(once, [] {
    LIBXML_TEST_VERSION
    xmlInitParser();
  });
}

ReportRequest parse_report_body(std::string_view bytes) {
  init_xml();
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    throw ReportParseError::xml("body too large for the XML reader");
  }
  ReaderErrors errors;
  const ThreadErrorsTo unowned_errors(errors);
  // xmlReaderForMemory wants a non-null buffer even when it is empty; it does not copy it.
  const char* data = bytes.empty() ? "" : bytes.data();
  std::unique_ptr<xmlTextReader, ReaderFree> reader(
      xmlReaderForMemory(data, static_cast<int>(bytes.size()), nullptr, kEncoding, kReaderOptions));
  if (!reader) throw ReportParseError::xml("could not create the XML reader");
  xmlTextReaderSetStructuredErrorHandler(reader.get(), record_error, &errors);

  Scan scan;
  int status = 0;
  while ((status = xmlTextReaderRead(reader.get())) == 1 && !errors.fatal) {
    scan.on_node(reader.get());
  }
  auto& result = scan.result();
  if (status == 0 && !errors.fatal && result.has_kind) {
    return ReportRequest{std::move(result.hrefs), std::move(result.sync_token), result.kind,
                         std::move(result.other_name), result.want_address_data};
  }
  // No element ever began: "Document is empty" for text, or the end of the document met while
  // the parser was still before the root (after it, the parser is in its epilogue and the
  // error is content beside the root).
  const bool no_root = errors.code == XML_ERR_DOCUMENT_EMPTY ||
                       (errors.code == XML_ERR_DOCUMENT_END && errors.state != XML_PARSER_EPILOG);
  if (!result.has_kind && ((status == 0 && !errors.fatal) || no_root)) {
    throw ReportParseError::empty_body();
  }
  if (errors.fatal) throw ReportParseError::xml(errors.text);
  throw ReportParseError::xml(errors.first_error_text.empty() ? "the XML reader failed"
                                                              : errors.first_error_text);
}

}  // namespace kinroll::carddav
