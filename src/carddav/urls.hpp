#pragma once
// The server's URL space: which paths name a contact, and which one is the well-known entry
// point of discovery.

#include <optional>
#include <string_view>

namespace kinroll::carddav {

// The uid between "/addressbook/main/" and ".vcf" (possibly empty, possibly with slashes), or
// nothing when `path` does not name a contact. Paths are taken as sent: no decoding.
std::optional<std::string_view> vcard_uid_of(std::string_view path);

// Whether a contact's name (the part of its path before ".vcf") can be one path segment as a
// client writes it: not empty, made of the characters RFC 3986 allows in a segment, "%" only as
// the start of an escape of two hex digits. The name is kept as sent, escapes and all.
bool is_resource_name(std::string_view name);

// The well-known CardDAV entry point: "/.well-known/carddav", with or without one trailing
// slash. Longer paths below it name nothing and are not redirected.
bool is_well_known_carddav(std::string_view path);

// The path of a multiget href: a scheme and authority ("http://host:port") are dropped; an
// href with a scheme but no path after the authority gives nothing.
std::optional<std::string_view> href_path(std::string_view href);

}  // namespace kinroll::carddav
