/*
 * Builds multistatus XML by appending to strings the caller owns. A document is multistatus_begin,
 * then response blocks, then multistatus_end, and nothing here enforces that order. Contact fields
 * are escaped as they are written, while hrefs and property lines passed in by callers go out as
 * they are and must be escaped beforehand. The block functions that return a string only wrap
 * their append_ counterparts around a fresh buffer.
 */
#include "carddav/multistatus.hpp"

#include <array>
#include <charconv>

namespace kinroll::carddav {

namespace {

// The entity of each byte that XML text (or, with kAttribute, an attribute value) cannot hold as
// it is; empty for the others. A table, since every byte of every vCard in address-data passes
// through here.
template <bool kAttribute>
constexpr std::array<std::string_view, 256> kEntities = [] {
  // Entries left empty mean "copy the byte as it is". Bytes of 0x80 and above are among them, so
  // multi-byte UTF-8 sequences pass through whole.
  std::array<std::string_view, 256> entities{};
  entities['&'] = "&amp;";
  entities['<'] = "&lt;";
  entities['>'] = "&gt;";
  // A literal carriage return reaches an XML reader as a line feed (XML end-of-line handling),
  // which would strip the CRLF line ends of every vCard in address-data.
  entities['\r'] = "&#13;";
  if (kAttribute) {
    entities['"'] = "&quot;";
    entities['\''] = "&apos;";
  }
  return entities;
}();

// Copies the text in runs between escaped bytes rather than byte by byte. For "a&b", i = 1 appends
// "a" and the entity and sets start to 2; the append after the loop adds "b". Text with nothing to
// escape is one single append.
template <bool kAttribute>
void append_escaped(std::string& out, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast keeps bytes of 0x80 and above from becoming negative indexes where char is signed.
    const auto entity = kEntities<kAttribute>[static_cast<unsigned char>(text[i])];
    if (entity.empty()) continue;
    out.append(text.substr(start, i - start)).append(entity);
    start = i + 1;
  }
  out.append(text.substr(start));
}

// Leaves the response element open: kPropstatClose or the 404 lines must follow to close it.
void append_block_open(std::string& out, std::string_view href) {
  out.append("  <D:response>\n    <D:href>").append(href).append("</D:href>\n");
}

constexpr std::string_view kPropstatOpen = "    <D:propstat>\n      <D:prop>\n";
constexpr std::string_view kPropstatClose =
    "      </D:prop>\n"
    "      <D:status>HTTP/1.1 200 OK</D:status>\n"
    "    </D:propstat>\n"
    "  </D:response>\n";

}  // namespace

void append_xml_text(std::string& out, std::string_view text) {
  append_escaped<false>(out, text);
}
void append_xml_attr(std::string& out, std::string_view text) {
  append_escaped<true>(out, text);
}

std::string xml_text(std::string_view text) {
  std::string out;
  append_xml_text(out, text);
  return out;
}

std::string xml_attr(std::string_view text) {
  std::string out;
  append_xml_attr(out, text);
  return out;
}

std::string multistatus_begin(std::size_t reserve) {
  std::string out;
  out.reserve(reserve);
  out.append(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<D:multistatus xmlns:D=\"DAV:\" xmlns:CARD=\"urn:ietf:params:xml:ns:carddav\" "
      "xmlns:CS=\"http://calendarserver.org/ns/\">\n");
  return out;
}

void multistatus_end(std::string& out) {
  out.append(kMultistatusEnd);
}

std::string multistatus_document(std::string_view blocks) {
  // The declaration and both multistatus tags take less than 256 bytes together, so the document
  // is built without growing the buffer.
  auto out = multistatus_begin(blocks.size() + 256);
  out.append(blocks);
  multistatus_end(out);
  return out;
}

void append_propstat_block(std::string& out, std::string_view href,
                           std::string_view property_lines) {
  append_block_open(out, href);
  out.append(kPropstatOpen).append(property_lines).append(kPropstatClose);
}

std::string propstat_block(std::string_view href, std::string_view property_lines) {
  std::string out;
  append_propstat_block(out, href, property_lines);
  return out;
}

void append_not_found_block(std::string& out, std::string_view href) {
  append_block_open(out, href);
  out.append(
      "    <D:status>HTTP/1.1 404 Not Found</D:status>\n"
      "  </D:response>\n");
}

std::string not_found_block(std::string_view href) {
  std::string out;
  append_not_found_block(out, href);
  return out;
}

// The result is already escaped, so it can go straight to append_not_found_block; escaping it a
// second time would garble a uid holding "&".
void append_contact_href(std::string& out, std::string_view uid) {
  out.append("/addressbook/main/");
  append_xml_text(out, uid);
  out.append(".vcf");
}

// Its output has the same layout as append_propstat_block's, so a change to append_block_open has
// to be repeated here.
void append_contact_block(std::string& out, const ContactBlockFields& resource, ContactBlock form) {
  // Written in place rather than through append_propstat_block: this runs once per contact
  // of the address book.
  out.append("  <D:response>\n    <D:href>");
  append_contact_href(out, resource.uid);
  out.append("</D:href>\n").append(kPropstatOpen);
  if (form == ContactBlock::Propfind) out.append("        <D:resourcetype/>\n");
  out.append("        <D:getetag>");
  // The ETag carries its own double quotes, which come out as entities here.
  append_xml_attr(out, resource.etag);
  out.append(
      "</D:getetag>\n"
      "        <D:getcontenttype>text/vcard; charset=utf-8</D:getcontenttype>\n"
      "        <D:getcontentlength>");
  // A 64-bit size has at most 20 digits, so to_chars cannot run out of room and its error code
  // needs no check. The size is the one given in the fields, not that of the escaped text.
  std::array<char, 24> size;
  out.append(size.data(),
             std::to_chars(size.data(), size.data() + size.size(), resource.vcard_size).ptr);
  out.append("</D:getcontentlength>\n        <D:getlastmodified>");
  append_xml_text(out, resource.last_modified);
  out.append("</D:getlastmodified>\n");
  if (form == ContactBlock::ReportWithAddressData) {
    out.append("        <CARD:address-data>");
    append_xml_text(out, resource.vcard);
    out.append("</CARD:address-data>\n");
  }
  out.append(kPropstatClose);
}

// The fields are views into `resource`, used only during this call. The size counts the vCard's
// bytes before escaping, in every form, even when the card itself is not written.
void append_contact_block(std::string& out, const ContactResource& resource, ContactBlock form) {
  append_contact_block(out,
                       ContactBlockFields{resource.uid, resource.etag, resource.last_modified,
                                          resource.vcard.size(), resource.vcard},
                       form);
}

}  // namespace kinroll::carddav
