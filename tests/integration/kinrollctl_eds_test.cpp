// The real peer: cards that Evolution Data Server's own export tool wrote from a book EDS
// holds, imported by kinrollctl and compared field by field.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "eds_desktop.hpp"
#include "temp_dir.hpp"

namespace kinroll::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs the export script, the import and the later queries as processes of one EdsDesktop, so each
// step works on what the previous one left there. The script writes a card file, kinrollctl
// imports it, and the JSON from list supplies the ids that show needs to print each contact in
// full. has_row then looks up the expected rows in that output. A non-zero exit is recorded here
// without stopping the test, and the output is returned either way.
std::string run(EdsDesktop& desktop, std::vector<std::string> argv) {
  auto process = desktop.start(std::move(argv));
  const auto status = process->wait_exit(4min);
  EXPECT_EQ(status, 0) << process->output();
  return process->output();
}

// Binary mode keeps the line endings as they are in the file. A file that cannot be opened gives
// an empty string, which is enough for the failure message this serves.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether `rows` has a row of `mimetype` holding at least `fields`.
bool has_row(const json& rows, const std::string& mimetype, const json& fields) {
  // All fields must match within one row: a number found in one phone row and its type in another
  // do not count. Extra fields in a row are ignored.
  for (const auto& row : rows) {
    if (row["mimetype"] != mimetype) continue;
    bool all = true;
    for (const auto& [key, value] : fields.items()) {
      // The contains check has to come first, because indexing a const json object with a missing
      // key is undefined.
      all = all && row["fields"].contains(key) && row["fields"][key] == value;
    }
    if (all) return true;
  }
  return false;
}

// The mimetype is only the part after the common prefix, so "name" is compared as
// "vnd.android.cursor.item/name". The nested braces of key and value pairs make fields a JSON
// object, which has_row walks by key.
struct ExpectedRow {
  const char* mimetype;
  json fields;
};

TEST(CtlEdsPeerTest, CardsWrittenByEdsExportToolImportFieldByField) {
  EdsDesktop desktop;
  TempDir dir;
  const auto file = (dir.path() / "eds.vcf").string();
  run(desktop, {"/usr/bin/python3", KINROLL_SOURCE_DIR "/tests/e2e/eds_export_cards.py", file});

  const auto imported = run(desktop, {KINROLLCTL_BINARY, "import", file});
  // Only the first output line, the summary, is compared. Two created and none skipped means both
  // cards were accepted as new contacts.
  EXPECT_EQ(imported.substr(0, imported.find('\n')), "created 2, updated 0, unchanged 0, skipped 0")
      << imported << "\n--- the exported file:\n"
      << read_text(file);

  const auto list = json::parse(run(desktop, {KINROLLCTL_BINARY, "list", "--json"}));
  // Guards the fixed indexes below, where Bob is expected at 0 and Ann at 1.
  ASSERT_EQ(list.size(), 2u) << list.dump();
  // The display name joins the five name parts checked below: prefix, given, middle, family and
  // suffix.
  ASSERT_EQ(list[1]["display_name"], "Dr. Ann Marie Lee PhD") << list.dump();
  const auto ann = json::parse(run(
      desktop, {KINROLLCTL_BINARY, "show", "--json", std::to_string(list[1]["id"].get<int>())}));
  const auto bob = json::parse(run(
      desktop, {KINROLLCTL_BINARY, "show", "--json", std::to_string(list[0]["id"].get<int>())}));
  EXPECT_EQ(bob["display_name"], "Bob Ng");

  const std::string m = "vnd.android.cursor.item/";
  const std::vector<ExpectedRow> ann_rows = {
      {"name",
       {{"given_name", "Ann"},
        {"family_name", "Lee"},
        {"middle_name", "Marie"},
        {"prefix", "Dr."},
        {"suffix", "PhD"}}},
      {"nickname", {{"name", "Annie"}}},
      {"phone_v2", {{"number", "+49 151 1234567"}, {"type", 2}}},
      {"phone_v2", {{"number", "+49 30 7654321"}, {"type", 3}}},
      {"email_v2", {{"address", "ann.lee@example.org"}, {"type", 2}}},
      {"email_v2", {{"address", "ann@home.example"}, {"type", 1}}},
      {"postal-address_v2",
       {{"street", "Main Street 1"},
        {"city", "Berlin"},
        {"region", "BE"},
        {"postcode", "10115"},
        {"country", "Germany"},
        {"type", 1}}},
      {"organization",
       {{"company", "ACME Corp"}, {"department", "Research"}, {"title", "Engineer"}}},
      {"contact_event", {{"start_date", "1990-05-17"}, {"type", 3}}},
      {"website", {{"url", "https://ann.example.org/"}}},
      {"note", {{"note", "Met at the conference, likes tea"}}},
  };
  // Each expected row must be present, but further rows in the contact do not fail the test.
  for (const auto& row : ann_rows) {
    EXPECT_TRUE(has_row(ann["data"], m + row.mimetype, row.fields))
        << row.mimetype << " " << row.fields.dump() << "\n"
        << ann.dump(2);
  }
  const std::vector<ExpectedRow> bob_rows = {
      {"name", {{"given_name", "Bob"}, {"family_name", "Ng"}}},
      {"phone_v2", {{"number", "555-0200"}, {"type", 1}}},
      {"email_v2", {{"address", "bob@example.net"}, {"type", 3}}},
  };
  // Bob's card has fewer fields, and his rows go through the same check as Ann's.
  for (const auto& row : bob_rows) {
    EXPECT_TRUE(has_row(bob["data"], m + row.mimetype, row.fields))
        << row.mimetype << " " << row.fields.dump() << "\n"
        << bob.dump(2);
  }
}

}  // namespace
}  // namespace kinroll::testing
