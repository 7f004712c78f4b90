#pragma once
// The WebDAV multistatus documents of PROPFIND and REPORT answers: the frame, the response
// blocks and XML escaping. Documents use line feeds only.

#include <string>
#include <string_view>

#include "carddav/snapshot.hpp"

namespace kinroll::carddav {

// "&", "<" and ">" escaped; for uids, hrefs, dates and vCard text.
std::string xml_text(std::string_view text);
// As xml_text, and both quote characters too; for the ETag.
std::string xml_attr(std::string_view text);
void append_xml_text(std::string& out, std::string_view text);
void append_xml_attr(std::string& out, std::string_view text);

// The XML declaration and the opening multistatus tag; `reserve` is a capacity hint.
std::string multistatus_begin(std::size_t reserve = 0);
// The closing multistatus tag.
inline constexpr std::string_view kMultistatusEnd = "</D:multistatus>\n";
void multistatus_end(std::string& out);
// The whole document around `blocks`.
std::string multistatus_document(std::string_view blocks);

// A response block with a 200 propstat; `href` is written as given (already escaped) and
// `property_lines` are complete lines with their indentation and line feeds.
void append_propstat_block(std::string& out, std::string_view href,
                           std::string_view property_lines);
std::string propstat_block(std::string_view href, std::string_view property_lines);
void append_not_found_block(std::string& out, std::string_view href);
std::string not_found_block(std::string_view href);

// "/addressbook/main/" + uid + ".vcf", escaped.
void append_contact_href(std::string& out, std::string_view uid);

// The block of one contact: with resourcetype in PROPFIND answers, without it (and with the
// vCard when asked) in REPORT answers.
enum class ContactBlock { Propfind, Report, ReportWithAddressData };
struct ContactBlockFields {
  std::string_view uid;
  std::string_view etag;
  std::string_view last_modified;
  std::size_t vcard_size = 0;
  std::string_view vcard;  // written only with address data
};
void append_contact_block(std::string& out, const ContactBlockFields& fields, ContactBlock form);
void append_contact_block(std::string& out, const ContactResource& resource, ContactBlock form);

}  // namespace kinroll::carddav
