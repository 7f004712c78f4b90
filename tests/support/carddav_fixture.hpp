#pragma once
// The real daemon with its CardDAV server up, and HTTP requests written as clients write them.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "http_client.hpp"
#include "service_fixture.hpp"

namespace kinroll::testing {

inline constexpr const char* kCardDavListening = "CardDAV listening on http://127.0.0.1:";

using Headers = std::vector<std::pair<std::string, std::string>>;

// Waits for the CardDAV server of `harness` and reads its port and token from their files.
struct CardDavEndpoint {
  explicit CardDavEndpoint(ServiceHarness& harness);
  std::uint16_t port = 0;
  std::string token;
};

// A request as bytes: request line, Host, the given headers in order, Content-Length when there
// is a body, then the body.
std::string http_request(const std::string& method, const std::string& target,
                         const Headers& headers, const std::string& body = {});

// Marks the home's book read-only over CardDAV, as the user's setting does.
void make_read_only(const std::filesystem::path& home);

enum class BookAccess { ReadOnly, Writable };

class CardDavTest : public ServiceTest {
 protected:
  // The tests of the read-only book run with the setting that keeps it so.
  explicit CardDavTest(BookAccess access = BookAccess::ReadOnly)
      : ServiceTest(access == BookAccess::ReadOnly
                        ? std::function<void(const std::filesystem::path&)>(make_read_only)
                        : std::function<void(const std::filesystem::path&)>()),
        endpoint_(harness_) {}

  std::string authorization() const { return basic_authorization("quorvel", endpoint_.token); }

  // One authenticated request on a fresh connection.
  HttpResponse request(const std::string& method, const std::string& target, Headers headers = {},
                       const std::string& body = {});

  // Creates a raw contact with a name row over D-Bus; returns its raw contact id.
  std::uint32_t add_contact(const std::string& given, const std::string& family);
  // The CardDAV uid of a raw contact, once the server has handed one out.
  std::string uid_of(std::uint32_t raw_contact_id) const;

  CardDavEndpoint endpoint_;
};

}  // namespace kinroll::testing
