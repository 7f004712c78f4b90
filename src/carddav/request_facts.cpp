#include "carddav/request_facts.hpp"

#include <string_view>

#include "carddav/header_text.hpp"

namespace kinroll::carddav {

namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme(std::string_view text) {
  if (text.empty() || !is_alpha(text.front())) return false;
  for (const char c : text) {
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// The path of an origin-form target ("/a/b?q") or of an absolute-form one
// ("http://127.0.0.1:8080/a/b?q"), which HTTP/1.1 servers must accept too.
std::string_view path_of(std::string_view target) {
  target = target.substr(0, target.find('?'));
  const auto scheme_end = target.find("://");
  if (scheme_end != std::string_view::npos && is_scheme(target.substr(0, scheme_end))) {
    const auto rest = target.substr(scheme_end + 3);
    const auto slash = rest.find('/');
    target = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  return target.empty() ? std::string_view("/") : target;
}

// A missing or unreadable Depth counts as "0"; anything else, "1" and "infinity" alike, is deep.
bool is_deep(const Request& request) {
  const auto depth = first_header_text(request, http::field::depth);
  return depth && trim_header_space(*depth) != "0";
}

}  // namespace

RequestFacts read_request_facts(const Request& request) {
  RequestFacts facts;
  facts.method = std::string_view(request.method_string());
  facts.path = path_of(request.target());
  facts.deep = is_deep(request);
  if (const auto tag = first_header_text(request, http::field::if_none_match)) {
    facts.if_none_match = std::string(*tag);
  }
  return facts;
}

}  // namespace kinroll::carddav
