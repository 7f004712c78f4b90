#include "carddav/report_body.hpp"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlversion.h>

#include <climits>
#include <memory>
#include <mutex>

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

// --- UTF-8 and white space ------------------------------------------------------------------

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;  // range of the first continuation byte
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xbf)) return false;
    }
    i += length;
  }
  return true;
}

// Unicode white space (the White_Space property) encoded as UTF-8.
bool is_white_space(std::string_view c) {
  switch (c.size()) {
    case 1:
      return c[0] == ' ' || (c[0] >= '\t' && c[0] <= '\r');
    case 2:
      return c == "\xc2\x85" || c == "\xc2\xa0";
    case 3: {
      if (c == "\xe1\x9a\x80" || c == "\xe2\x81\x9f" || c == "\xe3\x80\x80") return true;
      if (c[0] != '\xe2' || c[1] != '\x80') return false;
      const auto last = static_cast<unsigned char>(c[2]);
      return last <= 0x8a || last == 0xa8 || last == 0xa9 || last == 0xaf;
    }
    default:
      return false;
  }
}

// `text` (valid UTF-8) without white space at both ends. In valid UTF-8 a white-space encoding
// found at either end is always a whole character.
std::string_view trim_white_space(std::string_view text) {
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
      if (is_white_space(text.substr(0, n))) {
        text.remove_prefix(n);
        trimmed = true;
        break;
      }
    }
  }
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
      if (is_white_space(text.substr(text.size() - n))) {
        text.remove_suffix(n);
        trimmed = true;
        break;
      }
    }
  }
  return text;
}

bool is_xml_space_only(std::string_view text) {
  return text.find_first_not_of(kXmlSpace) == std::string_view::npos;
}

std::string_view as_view(const xmlChar* text) {
  return text == nullptr ? std::string_view()
                         : std::string_view(reinterpret_cast<const char*>(text));
}

// --- The event rules of Part 5.4 ------------------------------------------------------------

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
  if (!is_valid_utf8(local)) throw ReportParseError::non_utf8_element_name();
  return local;
}

// What one XML document contributes. A body may hold several top-level elements one after the
// other (see parse_report_body); each is read as its own document into its own Scan. Between
// two of them every element is closed, so `in_prop`, the captures and the buffer are back at
// their start values and only the fields below `Result` carry over.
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
      const auto href = trim_white_space(buffer_);
      if (!href.empty()) result_.hrefs.emplace_back(href);
      capture_href_ = false;
      buffer_.clear();
    } else if (local == "sync-token") {
      result_.sync_token.emplace(trim_white_space(buffer_));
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

// --- One document through xmlTextReader -----------------------------------------------------

// The first fatal error of one reader, and where the parser stood when it was raised.
struct ReaderErrors {
  xmlTextReaderPtr reader = nullptr;
  bool fatal = false;
  int code = 0;
  int state = -1;    // xmlParserInputState of the parser
  long offset = -1;  // bytes of the document consumed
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
      errors.offset = xmlTextReaderByteConsumed(errors.reader);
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

enum class DocumentEnd {
  Complete,        // a well-formed document with its root element
  ExtraContent,    // a root element, then at `offset` something that is no comment or PI
  TextBeforeRoot,  // no root element yet, and text at `offset`
  NoRoot,          // only white space, comments, PIs, declarations up to the end
};

struct DocumentOutcome {
  DocumentEnd end;
  std::size_t offset = 0;
};

DocumentOutcome read_document(std::string_view bytes, Scan& scan) {
  ReaderErrors errors;
  // xmlReaderForMemory wants a non-null buffer even when it is empty; it does not copy it.
  const char* data = bytes.empty() ? "" : bytes.data();
  std::unique_ptr<xmlTextReader, ReaderFree> reader(
      xmlReaderForMemory(data, static_cast<int>(bytes.size()), nullptr, kEncoding, kReaderOptions));
  if (!reader) throw ReportParseError::xml("could not create the XML reader");
  errors.reader = reader.get();
  xmlTextReaderSetStructuredErrorHandler(reader.get(), record_error, &errors);

  int status = 0;
  while ((status = xmlTextReaderRead(reader.get())) == 1 && !errors.fatal) {
    scan.on_node(reader.get());
  }
  if (status == 0 && !errors.fatal) return {DocumentEnd::Complete};

  // Where the document stopped, when that is no error of the body as Part 5.4 reads it.
  const bool has_root = scan.result().has_kind;
  const auto offset = errors.offset < 0 ? bytes.size() : static_cast<std::size_t>(errors.offset);
  if (errors.fatal && offset <= bytes.size()) {
    // The epilogue state means the parser has closed the root, even when the reader had not
    // handed out its events yet.
    if (errors.code == XML_ERR_DOCUMENT_END && errors.state == XML_PARSER_EPILOG && offset > 0 &&
        offset < bytes.size() && kXmlSpace.find(bytes[offset]) == std::string_view::npos) {
      return {DocumentEnd::ExtraContent, offset};
    }
    if (errors.code == XML_ERR_DOCUMENT_END && !has_root &&
        (errors.state == XML_PARSER_START || errors.state == XML_PARSER_MISC ||
         errors.state == XML_PARSER_PROLOG) &&
        is_xml_space_only(bytes.substr(offset))) {
      return {DocumentEnd::NoRoot};
    }
    if (errors.code == XML_ERR_DOCUMENT_EMPTY && !has_root && offset < bytes.size() &&
        bytes[offset] != '<') {
      return {DocumentEnd::TextBeforeRoot, offset};
    }
  }
  if (errors.fatal) throw ReportParseError::xml(errors.text);
  throw ReportParseError::xml(errors.first_error_text.empty() ? "the XML reader failed"
                                                              : errors.first_error_text);
}

void merge(ReportRequest& request, bool& has_kind, Scan::Result&& part) {
  if (part.has_kind) {
    has_kind = true;
    request.kind = part.kind;
    request.other_name = std::move(part.other_name);
  }
  if (request.hrefs.empty()) {
    request.hrefs = std::move(part.hrefs);
  } else {
    request.hrefs.insert(request.hrefs.end(), std::make_move_iterator(part.hrefs.begin()),
                         std::make_move_iterator(part.hrefs.end()));
  }
  if (part.sync_token) request.sync_token = std::move(part.sync_token);
  request.want_address_data = request.want_address_data || part.want_address_data;
}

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

// XML allows one root element; Part 5.4 reads a body the way a tolerant pull scanner does,
// where a later top-level element replaces the kind and text between top-level elements is
// ignored. So the body is read as a run of documents: when libxml2 stops at content after the
// root ("Extra content at the end of the document"), the part before it is read again on its
// own (the reader drops the events it had not handed out yet) and reading goes on with a new
// reader from that content; text where a root element was expected is skipped up to the next
// "<". Every byte is still read by libxml2 with the same options, except the skipped text,
// which is only checked to be UTF-8.
ReportRequest parse_report_body(std::string_view bytes) {
  init_xml();
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    throw ReportParseError::xml("body too large for the XML reader");
  }
  ReportRequest request;
  bool has_kind = false;
  std::size_t position = 0;
  for (bool more = true; more;) {
    const auto rest = bytes.substr(position);
    Scan scan;
    const auto outcome = read_document(rest, scan);
    switch (outcome.end) {
      case DocumentEnd::Complete:
        merge(request, has_kind, std::move(scan.result()));
        more = false;
        break;
      case DocumentEnd::NoRoot:
        more = false;
        break;
      case DocumentEnd::ExtraContent: {
        Scan first;
        if (read_document(rest.substr(0, outcome.offset), first).end != DocumentEnd::Complete) {
          throw ReportParseError::xml("Extra content at the end of the document");
        }
        merge(request, has_kind, std::move(first.result()));
        position += outcome.offset;
        break;
      }
      case DocumentEnd::TextBeforeRoot: {
        const auto next = rest.find('<', outcome.offset);
        const auto text = rest.substr(outcome.offset, next - outcome.offset);
        if (!is_valid_utf8(text)) throw ReportParseError::xml("Input is not proper UTF-8");
        if (next == std::string_view::npos) {
          more = false;
        } else {
          position += next;
        }
        break;
      }
    }
  }
  if (!has_kind) throw ReportParseError::empty_body();
  return request;
}

}  // namespace kinroll::carddav
