/*
 * Tells contact paths and hrefs apart by comparing their bytes as sent. The functions share no
 * state, and the views they return point into the caller's text, which must outlive them.
 */
#include "carddav/urls.hpp"

namespace kinroll::carddav {

std::optional<std::string_view> vcard_uid_of(std::string_view path) {
  constexpr std::string_view kPrefix = "/addressbook/main/";
  constexpr std::string_view kSuffix = ".vcf";
  // The shortest match is "/addressbook/main/.vcf", which gives an empty uid, not nothing.
  if (path.size() < kPrefix.size() + kSuffix.size() || !path.starts_with(kPrefix) ||
      !path.ends_with(kSuffix)) {
    return std::nullopt;
  }
  return path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size());
}

bool is_resource_name(std::string_view name) {
  constexpr std::string_view kSegmentMarks = "-._~!$&'()*+,;=:@";
  const auto is_hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        kSegmentMarks.find(c) != std::string_view::npos) {
      continue;
    }
    // An escape needs both digits inside the name: "a%2F" passes, "a%2" is refused. The loop's own
    // step then moves past the second digit.
    if (c == '%' && i + 2 < name.size() && is_hex(name[i + 1]) && is_hex(name[i + 2])) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

bool is_well_known_carddav(std::string_view path) {
  return path == "/.well-known/carddav" || path == "/.well-known/carddav/";
}

std::optional<std::string_view> href_path(std::string_view href) {
  const auto scheme = href.find("://");
  if (scheme == std::string_view::npos) return href;
  const auto rest = href.substr(scheme + 3);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return rest.substr(slash);
}

}  // namespace kinroll::carddav
