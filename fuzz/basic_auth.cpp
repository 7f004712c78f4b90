// check_basic_auth on a request whose Authorization headers are the input's lines (the HTTP
// layer strips spaces and tabs around each value). Base64 is strict and canonical, so for a
// given token exactly one credential text passes: the first header must be "Basic ", then
// spaces or tabs, the one Base64 text of "quorvel:" + token, then spaces or tabs. Checked against
// three tokens, whose credentials end in no, one and two "=" (the daemon's own tokens are of the
// first kind; the others cover padding and a password with
// ":" and non-ASCII letters).
#include "carddav/basic_auth.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "promise.hpp"

namespace {

namespace http = boost::beast::http;

struct Account {
  std::string_view token;
  std::string_view credentials;  // Base64 of "quorvel:" + token
};

constexpr std::array<Account, 3> kAccounts = {{
    {"kinrollFuzzFixtureToken_0123456789abcdefghi",
     "cXVvcnZlbDpraW5yb2xsRnV6ekZpeHR1cmVUb2tlbl8wMTIzNDU2Nzg5YWJjZGVmZ2hp"},
    {"kinrollFuzzFixtureToken_0123456789abcdefgh",
     "cXVvcnZlbDpraW5yb2xsRnV6ekZpeHR1cmVUb2tlbl8wMTIzNDU2Nzg5YWJjZGVmZ2g="},
    {"kinroll:Fuzz:T\xc3\xb6ke\xc3\xb1", "cXVvcnZlbDpraW5yb2xsOkZ1eno6VMO2a2XDsQ=="},
}};

constexpr std::size_t kValueLimit = 8192;  // the HTTP parser's limit for a whole header
constexpr int kHeaderLimit = 4;

KINROLL_FUZZ_HARNESS bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

KINROLL_FUZZ_HARNESS std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Whether `value` is "Basic " + blanks + `credentials` + blanks, with nothing else in it.
KINROLL_FUZZ_HARNESS bool is_the_credential(std::string_view value, std::string_view credentials) {
  if (!value.starts_with("Basic ")) return false;
  return trim_blanks(value.substr(6)) == credentials;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.size() > kValueLimit) return -1;

  // One Authorization header per line, up to a few (only the first counts); a missing header
  // is an input without lines.
  kinroll::carddav::Request request;
  std::string_view first;
  bool has_header = false;
  for (int headers = 0; headers < kHeaderLimit && !input.empty(); ++headers) {
    const auto end = input.find('\n');
    const auto value = trim_blanks(input.substr(0, end));
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (!has_header) first = value;
    has_header = true;
    request.insert(http::field::authorization, value);
  }

  for (const auto& account : kAccounts) {
    const bool expected = has_header && is_the_credential(first, account.credentials);
    const bool accepted = kinroll::carddav::check_basic_auth(request, account.token);
    if (accepted != expected) {
      std::fprintf(stderr, "token \"%.*s\"\n", static_cast<int>(account.token.size()),
                   account.token.data());
    }
    kinroll::fuzz::require(accepted == expected,
                           "exactly the one credential of the token is accepted");
  }
  return 0;
}
