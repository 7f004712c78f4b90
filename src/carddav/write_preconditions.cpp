/*
 * Decides from a request's headers whether a write may go ahead. The two conditional headers are
 * copied out first, so they can be tested later against the current ETag without the request. The
 * check of the declared body type is independent of them.
 */
#include "carddav/write_preconditions.hpp"

#include <boost/beast/core/string.hpp>

#include "carddav/header_text.hpp"

namespace kinroll::carddav {

namespace {

std::optional<std::string> header(const Request& request, http::field field) {
  const auto found = request.find(field);
  if (found == request.end()) return std::nullopt;
  return std::string(found->value());
}

// Whether the header's list holds the ETag. Entity tags are quoted, so a comma inside one
// cannot be taken for a separator.
bool list_holds(std::string_view list, std::string_view etag) {
  // A list of "a,b", "c" splits into two tags, since the comma inside quotes does not end an
  // entry.
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t start = at;
    bool quoted = false;
    while (at < list.size() && (quoted || list[at] != ',')) {
      if (list[at] == '"') quoted = !quoted;
      ++at;
    }
    if (trim_header_space(list.substr(start, at - start)) == etag) return true;
    ++at;
  }
  return false;
}

}  // namespace

WritePreconditions read_write_preconditions(const Request& request) {
  return {header(request, http::field::if_match), header(request, http::field::if_none_match)};
}

bool preconditions_hold(const WritePreconditions& conditions,
                        const std::optional<std::string>& current_etag) {
  // If-Match needs an existing resource, so without an ETag even "*" fails.
  if (conditions.if_match) {
    if (!current_etag) return false;
    if (trim_header_space(*conditions.if_match) != "*" &&
        !list_holds(*conditions.if_match, *current_etag)) {
      return false;
    }
  }
  // With no resource this condition holds whatever it lists; "*" therefore allows only creation.
  if (conditions.if_none_match && current_etag) {
    if (trim_header_space(*conditions.if_none_match) == "*" ||
        list_holds(*conditions.if_none_match, *current_etag)) {
      return false;
    }
  }
  return true;
}

bool declares_vcard(const Request& request) {
  const auto found = request.find(http::field::content_type);
  if (found == request.end()) return true;
  std::string_view type(found->value().data(), found->value().size());
  // Without a semicolon find gives npos, and substr then keeps the whole value.
  type = trim_header_space(type.substr(0, type.find(';')));
  return boost::beast::iequals(type, "text/vcard") || boost::beast::iequals(type, "text/x-vcard");
}

}  // namespace kinroll::carddav
