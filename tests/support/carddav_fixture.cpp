/*
 * Sets a test up against a running daemon's CardDAV server. The endpoint waits for the daemon's
 * listening line, then takes port and token from files under its home; requests are assembled as
 * raw bytes and carry that token. Contacts are created over D-Bus, while their CardDAV uids are
 * read straight from the database.
 */
#include "carddav_fixture.hpp"

#include <filesystem>
#include <stdexcept>

#include "temp_dir.hpp"

namespace kinroll::testing {

void make_read_only(const std::filesystem::path& home) {
  const auto dir = home / "config/quorvel/contacts";
  std::filesystem::create_directories(dir);
  // Both directories end at mode 0700 whatever the umask gave them, and ones that existed before
  // are reset too.
  std::filesystem::permissions(dir.parent_path(), std::filesystem::perms::owner_all);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  write_file(dir / "carddav-read-only", "");
}

namespace {

// Strips newlines and spaces from the end only, so "abc \n" gives "abc"; a newline ending the
// token file would otherwise become part of the credentials.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

CardDavEndpoint::CardDavEndpoint(ServiceHarness& harness) {
  if (!harness.daemon().wait_for_output(kCardDavListening)) {
    throw std::runtime_error("CardDAV server did not start: " + harness.daemon().output());
  }
  const auto& home = harness.home().path();
  port = static_cast<std::uint16_t>(std::stoi(read_file(home / "runtime/quorvel/contacts.port")));
  token = trimmed(read_file(home / "config/quorvel/contacts/token"));
}

std::string http_request(const std::string& method, const std::string& target,
                         const Headers& headers, const std::string& body) {
  std::string out = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  // An empty body sends no Content-Length, so a GET without headers has its blank line right after
  // Host.
  if (!body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

HttpResponse CardDavTest::request(const std::string& method, const std::string& target,
                                  Headers headers, const std::string& body) {
  headers.insert(headers.begin(), {"Authorization", authorization()});
  HttpConnection connection(endpoint_.port);
  connection.send(http_request(method, target, headers, body));
  // A HEAD answer may state a Content-Length yet carries no body, so the reader has to be told.
  return connection.read_response(method == "HEAD");
}

std::uint32_t CardDavTest::add_contact(const std::string& given, const std::string& family) {
  auto inserted = call("InsertRawContact", [&](platform::MessageWriter& w) {
    append_text_dict(w, {{"display_name", given + " " + family}});
  });
  if (!inserted.ok()) throw std::runtime_error("InsertRawContact: " + outcome(inserted));
  const auto raw = platform::MessageReader(inserted.message.get()).read<std::uint32_t>();
  auto added = call("AddData", [&](platform::MessageWriter& w) {
    w.append(raw).append(std::string("vnd.android.cursor.item/name"));
    append_text_dict(w, {{"given_name", given}, {"family_name", family}});
  });
  if (!added.ok()) throw std::runtime_error("AddData: " + outcome(added));
  return raw;
}

std::string CardDavTest::uid_of(std::uint32_t raw_contact_id) const {
  auto db = harness_.open_db();
  SQLite::Statement query(*db, "SELECT carddav_uid FROM raw_contacts WHERE _id = ?1");
  query.bind(1, static_cast<std::int64_t>(raw_contact_id));
  // A missing row and a NULL uid look the same to the caller: both give an empty string.
  if (!query.executeStep() || query.getColumn(0).isNull()) return {};
  return query.getColumn(0).getString();
}

}  // namespace kinroll::testing
