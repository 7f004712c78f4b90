/*
 * Formats the bench's HTTP writes as strings ready to send and checks the status of their answers,
 * with PUT and DELETE sharing one path rule so that both address the same resource.
 */
#include "write_requests.hpp"

#include <stdexcept>

#include "carddav_fixture.hpp"

namespace kinroll::bench_carddav_writes {

namespace {

std::string path_of(const std::string& name) {
  return "/addressbook/main/" + name + ".vcf";
}

}  // namespace

std::string put_request(const std::string& authorization, const std::string& name,
                        const std::string& card, PutKind kind) {
  testing::Headers headers{{"Authorization", authorization},
                           {"Content-Type", "text/vcard; charset=utf-8"}};
  // With this condition the server must refuse the PUT if the resource exists; without it, the
  // same PUT overwrites.
  if (kind == PutKind::Create) headers.emplace_back("If-None-Match", "*");
  return testing::http_request("PUT", path_of(name), headers, card);
}

std::string delete_request(const std::string& authorization, const std::string& name) {
  return testing::http_request("DELETE", path_of(name), {{"Authorization", authorization}});
}

// The message quotes at most 300 characters of the body; a shorter or empty body is taken whole.
void expect_status(const testing::HttpResponse& response, int status, const std::string& what) {
  if (response.status == status) return;
  throw std::runtime_error(what + ": status " + std::to_string(response.status) + ", expected " +
                           std::to_string(status) + ": " + response.body.substr(0, 300));
}

}  // namespace kinroll::bench_carddav_writes
