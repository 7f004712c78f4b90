#pragma once
// A real CardDAV client program run against the daemon, in the daemon's own home and session,
// as the same user would run it; and the address book as the server serves it, to compare
// with what the client got.

#include <map>
#include <string>
#include <vector>

#include "carddav_fixture.hpp"

namespace kinroll::testing {

// Real clients meet the book as a desktop has it: writable.
class RealClientTest : public CardDavTest {
 protected:
  RealClientTest() : CardDavTest(BookAccess::Writable) {}

  std::filesystem::path home() const { return harness_.home().path(); }

  // Runs `args` in the daemon's environment; expects exit status 0 and returns everything the
  // program wrote.
  std::string run_client(const std::vector<std::string>& args, const std::string& input = {});
  // Runs a README block with sh, as a user pastes it into a terminal.
  std::string run_shell(const std::string& block);

  // uid → the vCard GET serves, for every member that a Depth 1 PROPFIND lists.
  std::map<std::string, std::string> served();

  // Adds a data row of "vnd.android.cursor.item/" + `mimetype` over D-Bus.
  void add_data(std::uint32_t raw, const std::string& mimetype,
                const std::vector<std::pair<std::string, std::string>>& fields);
};

// uid (from the UID line) → vCard, for every vCard in `text`.
std::map<std::string, std::string> vcards_in(const std::string& text);

}  // namespace kinroll::testing
