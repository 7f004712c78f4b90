// kinrollctl against the real daemon on a private bus: import, export, the read commands, add,
// edit and delete, as a user runs them in a session.

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "carddav_fixture.hpp"
#include "ctl_process.hpp"
#include "dict_entry.hpp"
#include "mimetypes.hpp"
#include "temp_dir.hpp"

namespace kinroll::testing {
namespace {

// Rows of this type keep the card properties that have no place among the other kinds. data2 holds
// the property's name, such as UID.
constexpr const char* kVcardProperty = "vnd.quorvel.cursor.item/vcard_property";

namespace fs = std::filesystem;

// In these rows data7 is the city and data9 the postcode, the two columns the tests below read.
constexpr const char* kPostal = "vnd.android.cursor.item/postal-address_v2";

// Binary mode keeps the CRLF line ends, which the byte-for-byte comparisons of exports need. A
// file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Expects bare line feeds; a text that already has CRLF would get a second carriage return.
std::string crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Runs kinrollctl against the daemon of the CardDAV fixture and reads the daemon's database
// directly, so a test can compare what the command says with what was stored. counter() and rows()
// taken before and after a command show whether it wrote anything.
class CtlTest : public CardDavTest {
 protected:
  Environment env() const {
    return daemon_environment(harness_.home().path(), harness_.bus().address());
  }
  CtlResult ctl(const std::vector<std::string>& args, const std::string& input = {},
                const Environment& extra = {}) {
    // Entries of `extra` are written over the defaults, for instance EDITOR and VISUAL for `edit`.
    auto environment = env();
    for (const auto& [key, value] : extra) environment[key] = value;
    return run_ctl(environment, args, input);
  }
  // Gives a path in the scratch folder; it does not create the file.
  fs::path file(const std::string& name) const { return files_.path() / name; }

  // The daemon's own count of changes. The tests below rely on it moving by one for a whole batch,
  // however many contacts the batch holds, and not at all for an import that changes nothing.
  std::int64_t counter() const {
    return db_int("SELECT value FROM sync_state WHERE key = 'change_counter'");
  }
  // Every data row of the live raw contacts, one line each, in id order.
  std::string rows() const {
    auto db = harness_.open_db();
    // Row ids decide the order but are not printed, so rows deleted and written again with the
    // same contents can look alike here. That is why the tests compare counter() as well. data15
    // is binary and goes out as hex.
    SQLite::Statement query(
        *db,
        "SELECT r.display_name, r.account_type, r.account_name, d.mimetype, d.data1, d.data2,"
        " d.data3, d.data4, d.data5, d.data6, d.data7, d.data8, d.data9, d.data10,"
        " hex(d.data15), d.is_primary FROM data d JOIN raw_contacts r ON r._id = d.raw_contact_id"
        " WHERE r.deleted = 0 ORDER BY d._id");
    std::string out;
    while (query.executeStep()) {
      for (int i = 0; i < query.getColumnCount(); ++i) {
        // NULL is shown as "-" so that it differs from an empty string.
        out += query.getColumn(i).isNull() ? "-" : query.getColumn(i).getString();
        out += '|';
      }
      out += '\n';
    }
    return out;
  }
  // The sorted distinct values of one column of the live rows of `mimetype`.
  std::set<std::string> values(const char* mimetype, const std::string& column) const {
    auto db = harness_.open_db();
    // A column name cannot be a bound parameter, so it is pasted into the statement and must come
    // from the test's own literals. The mimetype is bound.
    SQLite::Statement query(*db, "SELECT " + column +
                                     " FROM data d JOIN raw_contacts r ON r._id ="
                                     " d.raw_contact_id WHERE r.deleted = 0 AND d.mimetype = ?1");
    query.bind(1, mimetype);
    std::set<std::string> out;
    while (query.executeStep()) {
      // NULL is left out, so an empty set means that no live row has a value in this column.
      if (!query.getColumn(0).isNull()) out.insert(query.getColumn(0).getString());
    }
    return out;
  }
  std::set<std::string> display_names() const {
    auto db = harness_.open_db();
    SQLite::Statement query(*db, "SELECT display_name FROM raw_contacts WHERE deleted = 0");
    std::set<std::string> out;
    while (query.executeStep()) out.insert(query.getColumn(0).getString());  // NULL as ""
    return out;
  }

  // A raw contact with rows of most kinds, made over D-Bus as another client would.
  std::uint32_t add_rich_contact() {
    const auto raw = add_contact("Ann", "Lee");
    // Sends one data row: the contact's id, the mimetype, then a dictionary the callback fills
    // between open_array and close. The ASSERT inside leaves this lambda alone, so after a failure
    // the remaining rows are still tried.
    auto add = [&](const char* mimetype, const std::function<void(platform::MessageWriter&)>& f) {
      auto reply = call("AddData", [&](platform::MessageWriter& w) {
        w.append(raw).append(std::string(mimetype));
        w.open_array("{sv}");
        f(w);
        w.close();
      });
      ASSERT_TRUE(reply.ok()) << outcome(reply);
    };
    // The type codes matter to ShowPrintsEveryKindWithItsType, which expects them as words: 2 is
    // "mobile" for a phone and "work" for an e-mail, 1 is "home" for an address, 3 is "birthday"
    // for an event.
    add(kPhone, [](auto& w) {
      append_entry(w, "number", "+49 30 1234567");
      append_entry(w, "type", 2);
      append_entry(w, "normalized_number", "+49301234567");
    });
    // Type 0 takes its name from the label. The comma in the label has to survive the trip through
    // a vCard, and there is no normalised number, so the one the edit tests find later was worked
    // out when the card was saved.
    add(kPhone, [](auto& w) {
      append_entry(w, "number", "555-0100");
      append_entry(w, "type", 0);
      append_entry(w, "label", "Mum, day");
    });
    add(kEmail, [](auto& w) {
      append_entry(w, "address", "ann@example.org");
      append_entry(w, "type", 2);
    });
    add(kPostal, [](auto& w) {
      append_entry(w, "street", "Main St 1");
      append_entry(w, "city", "Berlin");
      append_entry(w, "postcode", "10115");
      append_entry(w, "country", "Germany");
      append_entry(w, "type", 1);
    });
    add("vnd.android.cursor.item/organization", [](auto& w) {
      append_entry(w, "company", "ACME");
      append_entry(w, "title", "Engineer");
    });
    add("vnd.android.cursor.item/contact_event", [](auto& w) {
      append_entry(w, "start_date", "1990-05-17");
      append_entry(w, "type", 3);
    });
    // Line break, semicolon and comma are the characters a vCard text value must escape, so this
    // note shows whether export and import agree on them.
    add("vnd.android.cursor.item/note",
        [](auto& w) { append_entry(w, "note", "Line one\nx;y,z"); });
    add("vnd.android.cursor.item/website",
        [](auto& w) { append_entry(w, "url", "https://ann.example.org/"); });
    return raw;
  }

  // Holds the cards, exports and editor scripts of one test, and goes away with the fixture.
  TempDir files_;
};

// The cards a user brings in: 3.0 and 2.1, one without UID.
const std::string kTwoCards = crlf(
    "BEGIN:VCARD\n"
    "VERSION:3.0\n"
    "UID:card-ann\n"
    "FN:Ann Lee\n"
    "N:Lee;Ann;;;\n"
    "TEL;TYPE=CELL:+1 555 0100\n"
    "EMAIL;TYPE=WORK:ann@example.org\n"
    "ADR;TYPE=HOME:;;Main St 1;Springfield;;12345;USA\n"
    "END:VCARD\n"
    "BEGIN:VCARD\n"
    "VERSION:2.1\n"
    "N:Ng;Bob\n"
    "FN:Bob Ng\n"
    "TEL;HOME:+1 555 0200\n"
    "NOTE;ENCODING=QUOTED-PRINTABLE:caf=C3=A9\n"
    "X-SOCIALPROFILE:bob\n"
    "END:VCARD\n");

// Three imports into one account, then one into another. A card with a UID is found again by it; a
// card without one is known by its contents, so a change makes it a new contact. Where nothing
// differs, nothing is written.
TEST_F(CtlTest, ImportCreatesOneContactPerCardInTheImportAccountAndASecondImportChangesNothing) {
  write_file(file("book.vcf"), kTwoCards);
  const auto first = ctl({"import", file("book.vcf").string()});
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(first.output, "created 2, updated 0, unchanged 0, skipped 0\n");
  EXPECT_EQ(display_names(), (std::set<std::string>{"Ann Lee", "Bob Ng"}));
  EXPECT_EQ(values(kPhone, "data1"), (std::set<std::string>{"+1 555 0100", "+1 555 0200"}));
  EXPECT_EQ(values(kEmail, "data1"), (std::set<std::string>{"ann@example.org"}));
  EXPECT_EQ(values(kPostal, "data7"), (std::set<std::string>{"Springfield"}));
  EXPECT_EQ(values("vnd.android.cursor.item/note", "data1"), (std::set<std::string>{"café"}));
  // Without --account the cards go into the account "import" of the vCard import type, which is
  // why the third import below can name that account and still meet the same contacts.
  EXPECT_EQ(db_int("SELECT count(*) FROM raw_contacts WHERE account_type ="
                   " 'org.quorvel.vcard-import' AND account_name = 'import'"),
            2);
  // The card's UID is stored as sourceid, by which later imports find the contact.
  EXPECT_EQ(db_int("SELECT count(*) FROM raw_contacts WHERE sourceid = 'card-ann'"), 1);

  const auto counter_before = counter();
  const auto rows_before = rows();
  // Again, from standard input this time.
  const auto second = ctl({"import", "-"}, kTwoCards);
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(second.output, "created 0, updated 0, unchanged 2, skipped 0\n");
  // The rows alone could be equal after being rewritten; the unmoved counter shows that no change
  // was made.
  EXPECT_EQ(counter(), counter_before);
  EXPECT_EQ(rows(), rows_before);

  // A changed card replaces its contact's rows; the card without UID changed is a new card,
  // beside the contact of the card as it was, which has the same number.
  std::string changed = kTwoCards;
  // 11 is the length of the old number. The new one has the same last digits except two, so it is
  // a change of contents under the same UID.
  changed.replace(changed.find("+1 555 0100"), 11, "+1 555 0111");
  // The search text includes the line end but only the 6 characters of the name are replaced. It
  // finds the FN line; the N line of that card reads "Ng;Bob".
  changed.replace(changed.find("Bob Ng\r\n"), 6, "Bob Ny");
  const auto third = ctl({"import", "--account", "import", "-"}, changed);
  ASSERT_EQ(third.status, 0) << third.output;
  // One updated is the card with the UID, one created is the renamed card without. The hint comes
  // from the new card sharing its phone number with the contact it was before.
  EXPECT_EQ(third.output,
            "created 1, updated 1, unchanged 0, skipped 0\n"
            "1 card looks like a contact already in the book: kinrollctl duplicates\n");
  EXPECT_EQ(counter(), counter_before + 1) << "one batch for the whole import";
  // The old number has to be gone as well as the new one present, or the update would have added a
  // row instead of replacing the contact's rows.
  EXPECT_EQ(db_int("SELECT count(*) FROM data d JOIN raw_contacts r ON r._id = d.raw_contact_id"
                   " WHERE r.sourceid = 'card-ann' AND d.data1 = '+1 555 0100'"),
            0);
  EXPECT_EQ(db_int("SELECT count(*) FROM data d JOIN raw_contacts r ON r._id = d.raw_contact_id"
                   " WHERE r.sourceid = 'card-ann' AND d.data1 = '+1 555 0111'"),
            1);

  // Another account holds its own copy.
  const auto other = ctl({"import", "--account", "phone", "-"}, kTwoCards);
  ASSERT_EQ(other.status, 0) << other.output;
  // Only the first line is compared, since a note on duplicates may follow: the same people are
  // already in the other account.
  EXPECT_EQ(other.output.substr(0, other.output.find('\n')),
            "created 2, updated 0, unchanged 0, skipped 0");
}

// What import says of a card between two good ones, and its exit status: a card that could not
// be read is named (exit 1); a line that could not be read is named and its card goes in
// (exit 0, as every card was stored); so is text the bus cannot carry, stored with U+FFFD.
struct ImportReportCase {
  // Becomes the last part of the test's name, so it must be letters and digits.
  const char* name;
  std::string middle_card;  // lines 5 on, in LF
  int status;
  std::string report;  // "FILE" for the file's name
  // The contacts expected in the store afterwards, and their number is also what a second import
  // has to report as unchanged.
  std::set<std::string> names;
  std::set<std::string> notes;
};

// GoogleTest uses this to show the parameter; without it a failure would print the whole card,
// which in one case is over 20000 lines.
void PrintTo(const ImportReportCase& c, std::ostream* out) {
  *out << c.name;
}

class CtlImportReportTest : public CtlTest,
                            public ::testing::WithParamInterface<ImportReportCase> {};

TEST_P(CtlImportReportTest, NamesFileAndLineAndTheOtherCardsGoIn) {
  const ImportReportCase& c = GetParam();
  write_file(file("mixed.vcf"),
             crlf("BEGIN:VCARD\nVERSION:3.0\nFN:Ann\nEND:VCARD\n" + c.middle_card +
                  "BEGIN:VCARD\nVERSION:3.0\nFN:Cid\nEND:VCARD\n"));
  const auto result = ctl({"import", file("mixed.vcf").string()});
  std::string report = c.report;
  // Repeats until no placeholder is left, since a report may name the file on several lines. It
  // relies on the path of the scratch folder not containing "FILE".
  for (std::size_t at; (at = report.find("FILE")) != std::string::npos;) {
    report.replace(at, 4, file("mixed.vcf").string());
  }
  EXPECT_EQ(result.output, report);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(display_names(), c.names);
  EXPECT_EQ(values("vnd.android.cursor.item/note", "data1"), c.notes);
  // Read again, the file changes nothing: each card is stored as it is read.
  const auto again = ctl({"import", file("mixed.vcf").string()});
  // The line break in front of "created" requires that something is reported before the summary,
  // so the second run must name the problem again. The number of skipped cards differs between the
  // cases and is left open.
  EXPECT_NE(again.output.find("\ncreated 0, updated 0, unchanged " +
                              std::to_string(c.names.size()) + ", skipped "),
            std::string::npos)
      << again.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CtlImportReportTest,
    ::testing::Values(
        ImportReportCase{"UnreadableCard",
                         "BEGIN:VCARD\nVERSION:3.0\nFN:Broken\n" +
                             [] {
                               std::string lines;
                               // The loop includes both ends and so writes 20001 notes, one more
                               // than the limit named in the report.
                               for (int i = 0; i <= 20000; ++i) lines += "NOTE:n\n";
                               return lines;
                             }() +
                             "END:VCARD\n",
                         1,
                         "FILE:5: more than 20000 properties\n"
                         "created 2, updated 0, unchanged 0, skipped 1\n",
                         {"Ann", "Cid"},
                         {}},
        ImportReportCase{"UnreadableLine",
                         "BEGIN:VCARD\nVERSION:3.0\nFN:Broken\nthis line has no colon\n"
                         "END:VCARD\n",
                         0,
                         "FILE:8: skipped: not a property (NAME:value)\n"
                         "created 3, updated 0, unchanged 0, skipped 0\n",
                         {"Ann", "Broken", "Cid"},
                         {}},
        ImportReportCase{"TextTheBusCannotCarry",
                         "BEGIN:VCARD\nVERSION:3.0\nFN:Bob\nNOTE:one\xef\xbf\xbftwo\n"
                         "CATEGORIES:x\xf4\x8f\xbf\xbe\nEND:VCARD\n",
                         0,
                         "FILE:5: replaced: its note holds U+FFFF, which D-Bus cannot carry; "
                         "stored as U+FFFD\n"
                         "FILE:5: replaced: its CATEGORIES holds U+10FFFE, which D-Bus cannot "
                         "carry; stored as U+FFFD\n"
                         "created 3, updated 0, unchanged 0, skipped 0\n",
                         {"Ann", "Bob", "Cid"},
                         {"one\xef\xbf\xbdtwo"}}),
    [](const ::testing::TestParamInfo<ImportReportCase>& param) { return param.param.name; });

// A batch the store refuses (here a trigger, as a full disk would) leaves none of its cards
// behind; the batches before and after it go in, and every card of it is named.
TEST_F(CtlTest, ABatchTheStoreRefusesLeavesNoneOfItsCardsAndTheOtherBatchesGoIn) {
  {
    // A trigger is part of the database itself, so one created over this connection also acts on
    // the daemon's inserts. The block closes the connection before the import begins.
    SQLite::Database db(harness_.db_path().string(), SQLite::OPEN_READWRITE);
    // ABORT fails the insert with the given text, which has to reach the user in the report. The
    // address belongs to card 700 alone, so the other batches pass.
    db.exec(
        "CREATE TRIGGER refuse_card BEFORE INSERT ON data WHEN NEW.data1 = 'p700@example.org' "
        "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
  }
  // 1,200 cards of 4 lines: batches of 500, the second holds the refused card (number 700).
  std::string text;
  // Every name and address carries its number, so the checks below can tell which cards were
  // stored.
  for (int i = 1; i <= 1200; ++i) {
    const auto n = std::to_string(i);
    text += "BEGIN:VCARD\nVERSION:3.0\nFN:P" + n + "\nEMAIL:p" + n + "@example.org\nEND:VCARD\n";
  }
  write_file(file("many.vcf"), text);
  const auto counter_before = counter();

  const auto result = ctl({"import", file("many.vcf").string()});
  EXPECT_EQ(result.status, 1);
  const std::string where = file("many.vcf").string() + ":";
  EXPECT_NE(result.output.find(where + "3496: not imported: "), std::string::npos)
      << result.output.substr(0, 2000);
  EXPECT_NE(result.output.find("the disk is full"), std::string::npos);
  // A card that was fine itself but shares the batch is named too, with the place of the card that
  // caused the failure.
  EXPECT_NE(result.output.find(where + "2501: not imported: its batch failed with the card at " +
                               where + "3496\n"),
            std::string::npos);
  // Cards 1 to 500 and 1001 to 1200 make 700 created; the 500 between them count as skipped, not
  // just the one that was refused.
  EXPECT_NE(result.output.find("created 700, updated 0, unchanged 0, skipped 500\n"),
            std::string::npos)
      << result.output.substr(result.output.size() > 2000 ? result.output.size() - 2000 : 0);
  const auto names = display_names();
  EXPECT_EQ(names.size(), 700u);
  // The cards on both edges of the refused batch: 500 and 1001 are in, 501 and 1000 are not.
  EXPECT_TRUE(names.contains("P500") && names.contains("P1001") && names.contains("P1200"));
  EXPECT_FALSE(names.contains("P501") || names.contains("P700") || names.contains("P1000"));
  // Three batches were sent and two were stored, so the counter moves by two.
  EXPECT_EQ(counter(), counter_before + 2) << "the refused batch changed nothing";
}

TEST_F(CtlTest, ExportIsWhatCardDavServesAndImportingItBackChangesNothing) {
  const auto ann = add_rich_contact();
  const auto bob = add_contact("Bob", "Ng");
  ASSERT_EQ(ctl({"import", "-"}, kTwoCards).status, 0);

  const auto exported = ctl({"export", "-o", file("all.vcf").string()});
  ASSERT_EQ(exported.status, 0) << exported.output;
  EXPECT_EQ(exported.output, "");
  std::string served;
  // The four contacts have consecutive ids: the two made over D-Bus, then the two the import adds
  // right after them, which are bob + 1 and bob + 2. The export is expected in this id order.
  for (std::uint32_t id = ann; id <= bob + 2; ++id) {
    const auto response = request("GET", "/addressbook/main/" + uid_of(id) + ".vcf");
    ASSERT_EQ(response.status, 200) << id;
    served += response.body;
  }
  // Byte for byte: the export is the served cards one after another, with nothing between them.
  EXPECT_EQ(slurp(file("all.vcf")), served);

  // Named contacts only, in the order named.
  ASSERT_EQ(
      ctl({"export", "-o", file("two.vcf").string(), std::to_string(bob), std::to_string(ann)})
          .status,
      0);
  EXPECT_EQ(slurp(file("two.vcf")),
            request("GET", "/addressbook/main/" + uid_of(bob) + ".vcf").body +
                request("GET", "/addressbook/main/" + uid_of(ann) + ".vcf").body);

  const auto counter_before = counter();
  const auto rows_before = rows();
  // Two of the four contacts were not made by an import, yet they are recognised too and not
  // copied into the import account.
  const auto back = ctl({"import", "--account", "import", file("all.vcf").string()});
  ASSERT_EQ(back.status, 0) << back.output;
  EXPECT_EQ(back.output, "created 0, updated 0, unchanged 4, skipped 0\n");
  EXPECT_EQ(counter(), counter_before);
  EXPECT_EQ(rows(), rows_before);
  // Into another account: the contacts made here are known by the UID they are served under;
  // Ann's card carries its own, as the file it came from does, and gets its own copy there as
  // that file would, which is said.
  const auto elsewhere = ctl({"import", "--account", "elsewhere", file("all.vcf").string()});
  ASSERT_EQ(elsewhere.status, 0) << elsewhere.output;
  EXPECT_EQ(elsewhere.output,
            "created 1, updated 0, unchanged 3, skipped 0\n"
            "1 card looks like a contact already in the book: kinrollctl duplicates\n");

  const auto missing = ctl({"export", "999"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.output,
            "kinrollctl: no contact with id 999; `kinrollctl list` shows the ids\n");

  // A failed export into a file leaves the file as it was, and nothing beside it.
  const std::string two = slurp(file("two.vcf"));
  // The good id comes first, so the export has a card in hand when it meets the missing one. A
  // file written in place would already be changed at that point.
  const auto failed = ctl({"export", "-o", file("two.vcf").string(), std::to_string(ann), "999"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(slurp(file("two.vcf")), two);
  // Lists the whole folder, so a temporary file left beside the target would show up as a third
  // name.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(files_.path())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"all.vcf", "two.vcf"}));
}

// A contact from a card is served with the card's own UID and what the catalogue has no place
// for; one stored before cards kept their UID (here: its kept UID removed) keeps the UID it is
// served under, whatever imports of its card follow.
TEST_F(CtlTest, ACardsContactIsServedWithItsOwnUidAndAnEarlierOneKeepsTheServedOne) {
  ASSERT_EQ(ctl({"import", "-"}, kTwoCards).status, 0);
  ASSERT_EQ(request("PROPFIND", "/addressbook/main/", {{"Depth", "1"}}).status, 207);
  const auto ann = static_cast<std::uint32_t>(
      db_int("SELECT _id FROM raw_contacts WHERE sourceid = 'card-ann'"));
  // With two contacts in the store this is the other one. The comparison is false for NULL, so it
  // relies on the card without a UID having been given a sourceid of its own.
  const auto bob = static_cast<std::uint32_t>(
      db_int("SELECT _id FROM raw_contacts WHERE sourceid <> 'card-ann'"));
  // Fetches the card anew on each call, so the checks see the contact as it stands at that moment.
  const auto card = [&](std::uint32_t id) {
    return request("GET", "/addressbook/main/" + uid_of(id) + ".vcf").body;
  };
  EXPECT_NE(card(ann).find("\r\nUID:card-ann\r\nFN:Ann Lee\r\n"), std::string::npos) << card(ann);
  // The card came without a UID, so it is served under the one the daemon gave it, written as
  // urn:uuid.
  EXPECT_NE(card(bob).find("\r\nUID:urn:uuid:" + uid_of(bob) + "\r\n"), std::string::npos);
  // X-SOCIALPROFILE has no place among the known kinds. It comes back unchanged, in front of the
  // REV line.
  EXPECT_NE(card(bob).find("\r\nX-SOCIALPROFILE:bob\r\nREV:"), std::string::npos) << card(bob);

  // One row matches, because only the first card brought a UID. Its deletion goes through the
  // daemon, which then serves the contact under the daemon's own UID, as the ASSERT below
  // confirms.
  const auto kept_uid = db_int(
      "SELECT _id FROM data WHERE mimetype = 'vnd.quorvel.cursor.item/vcard_property' AND data2 = "
      "'UID'");
  ASSERT_TRUE(call("DeleteData", [&](platform::MessageWriter& w) {
                w.append(static_cast<std::uint32_t>(kept_uid));
              }).ok());
  const std::string served_uid = "\r\nUID:urn:uuid:" + uid_of(ann) + "\r\n";
  ASSERT_NE(card(ann).find(served_uid), std::string::npos) << card(ann);

  const auto again = ctl({"import", "-"}, kTwoCards);
  // The missing UID row does not count as a difference: the contact is still found by its sourceid
  // and left alone.
  EXPECT_EQ(again.output, "created 0, updated 0, unchanged 2, skipped 0\n");
  std::string changed = kTwoCards;
  changed.replace(changed.find("+1 555 0100"), 11, "+1 555 0111");
  const auto replaced = ctl({"import", "-"}, changed);
  EXPECT_EQ(replaced.output, "created 0, updated 1, unchanged 1, skipped 0\n");
  const auto now = card(ann);
  EXPECT_NE(now.find(served_uid), std::string::npos) << now;
  EXPECT_NE(now.find("TEL;TYPE=CELL,VOICE:+1 555 0111\r\n"), std::string::npos) << now;
  // The update rewrites the contact's rows from a card that does have a UID. That UID must not
  // come back, since clients already know the contact under the served one.
  EXPECT_EQ(now.find("card-ann"), std::string::npos) << now;
}

TEST_F(CtlTest, ListSearchShowAddAndDeleteUseTheSameIds) {
  const auto added = ctl({"add", "Ann Lee", "--phone", "+49 30 1234567", "--email",
                          "ann@example.org", "--email", "a.lee@work.example"});
  ASSERT_EQ(added.status, 0) << added.output;
  // Drops the line break after the id. Nothing else is printed by `add` here, which the comparison
  // for the second contact checks exactly.
  const auto ann = added.output.substr(0, added.output.size() - 1);
  const auto bob = ctl({"add", "--name", "Bob Ng"}).output;
  // Ids are handed out one after another, so the second contact's is the first one's plus one.
  ASSERT_EQ(bob, std::to_string(std::stoi(ann) + 1) + "\n");
  // Right-aligns an id in six places, as `list` and `search` print it: "1" becomes five blanks and
  // the digit. An id of more than six digits would make the count of blanks wrap around.
  const auto pad = [](const std::string& id) { return std::string(6 - id.size(), ' ') + id; };

  const std::string ann_line = pad(ann) + "  Ann Lee  +49 30 1234567\n";
  const std::string bob_line = pad(bob.substr(0, bob.size() - 1)) + "  Bob Ng\n";
  EXPECT_EQ(ctl({"list"}).output, ann_line + bob_line);
  // The name is matched without regard to case, and the line is the very one `list` prints, so a
  // script can read both the same way.
  EXPECT_EQ(ctl({"search", "lee"}).output, ann_line);
  EXPECT_EQ(ctl({"search", "WORK.example"}).output, ann_line) << "e-mail, case ignored";
  EXPECT_EQ(ctl({"search", "030-1234567"}).output, ann_line) << "last seven digits";
  EXPECT_EQ(ctl({"search", "nobody"}).output, "");
  // `add` was given no types, and the JSON says so with an empty `type` and a null `type_code`
  // instead of leaving the keys out.
  const auto untyped = [](const std::string& address) {
    return "      {\n        \"address\": \"" + address +
           "\",\n        \"type\": \"\",\n        \"type_code\": null\n      }";
  };
  // Compared as text and not parsed, so the indentation and the alphabetical order of the keys are
  // held fast as well. The contact without a phone still has all the keys, with empty values.
  EXPECT_EQ(ctl({"list", "--json"}).output,
            "[\n  {\n    \"display_name\": \"Ann Lee\",\n    \"emails\": [\n" +
                untyped("ann@example.org") + ",\n" + untyped("a.lee@work.example") +
                "\n    ],\n    \"id\": " + ann +
                ",\n    \"phone\": \"+49 30 1234567\",\n    \"phone_type\": \"\",\n"
                "    \"phone_type_code\": null\n  },\n  {\n    \"display_name\": \"Bob Ng\",\n"
                "    \"emails\": [],\n    \"id\": " +
                bob.substr(0, bob.size() - 1) +
                ",\n    \"phone\": \"\",\n    \"phone_type\": \"\",\n"
                "    \"phone_type_code\": null\n  }\n]\n");

  EXPECT_EQ(ctl({"show", ann}).output,
            "Ann Lee\n"
            "  phone:        +49 30 1234567\n"
            "  email:        ann@example.org\n"
            "  email:        a.lee@work.example\n");

  // The missing id does not stop the deletion of the other, but it makes the status 1.
  const auto deleted = ctl({"delete", ann, "999"});
  EXPECT_EQ(deleted.status, 1);
  EXPECT_EQ(deleted.output,
            "kinrollctl: no contact with id 999; `kinrollctl list` shows the ids\nContact " + ann +
                " (Ann Lee) deleted.\n");
  EXPECT_EQ(ctl({"list"}).output, bob_line);
  const auto gone = ctl({"show", ann});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.output,
            "kinrollctl: no contact with id " + ann + "; `kinrollctl list` shows the ids\n");
}

TEST_F(CtlTest, ShowPrintsEveryKindWithItsType) {
  const auto ann = std::to_string(add_rich_contact());
  // The codes set by add_rich_contact appear as words, and the phone of type 0 shows its label.
  // Further lines of a note are indented to stand under the first. The parts of the address are
  // put together as street, then postcode with city, then country.
  EXPECT_EQ(ctl({"show", ann}).output,
            "Ann Lee\n"
            "  phone:        +49 30 1234567 (mobile)\n"
            "  phone:        555-0100 (Mum, day)\n"
            "  email:        ann@example.org (work)\n"
            "  address:      Main St 1, 10115 Berlin, Germany (home)\n"
            "  organisation: ACME, Engineer\n"
            "  birthday:     1990-05-17\n"
            "  note:         Line one\n"
            "                x;y,z\n"
            "  website:      https://ann.example.org/\n");
}

TEST_F(CtlTest, EditReplacesTheRowsWithTheSavedCardAndOffersTheEditorAgainForABrokenOne) {
  const auto ann = std::to_string(add_rich_contact());
  // An editor that breaks the card on its first run; on the second the user puts it back and
  // changes the number.
  write_file(
      file("editor.sh"),
      "#!/bin/sh\n"
      "if [ ! -e \"$0.orig\" ]; then cp \"$1\" \"$0.orig\"; echo garbage > \"$1\"; exit 0; fi\n"
      "sed 's/+49 30 1234567/+49 30 7654321/' \"$0.orig\" > \"$1\"\n");
  ::chmod(file("editor.sh").c_str(), 0755);
  // The script keeps the card it was first given in a file beside itself, and that file also tells
  // it which run it is in. Run one saves garbage, which cannot be read as a card; run two writes
  // the kept card back with the new number.
  const auto counter_before = counter();

  // The empty line answers "Edit again? [Y/n]" with its default, yes, which starts the second run.
  const auto result = ctl({"edit", ann}, "\n", {{"EDITOR", file("editor.sh").string()}});
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("Edit again? [Y/n] "), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("Contact " + ann + " updated.\n"), std::string::npos);
  // The failed first try has stored nothing; the second is one batch.
  EXPECT_EQ(counter(), counter_before + 1);
  // The number that was not edited is still there, as is the city below: the contact's rows are
  // replaced from the whole card, so whatever the card did not carry would be lost.
  EXPECT_EQ(values(kPhone, "data1"), (std::set<std::string>{"+49 30 7654321", "555-0100"}));
  // The changed number's normalised form is its own, not the one the edited card still held.
  EXPECT_EQ(values(kPhone, "data4"), (std::set<std::string>{"+49307654321", "5550100"}));
  EXPECT_EQ(values(kPostal, "data7"), (std::set<std::string>{"Berlin"}));

  // Saved without a change: nothing sent. Declining a second try leaves it as well.
  const auto kept = ctl({"edit", ann}, "", {{"VISUAL", "true"}, {"EDITOR", "false"}});
  // `true` leaves the card as it is and `false` would fail, so status 0 also shows that VISUAL is
  // preferred to EDITOR.
  EXPECT_EQ(kept.status, 0) << kept.output;
  EXPECT_EQ(kept.output, "Contact " + ann + " not changed.\n");
  // EDITOR is a piece of shell, and the card's path is added after it, so the inner sh receives
  // the path as $0. The garbage is refused, and the answer n ends the command with 1.
  const auto declined = ctl({"edit", ann}, "n\n", {{"EDITOR", "sh -c 'echo garbage > \"$0\"'"}});
  EXPECT_EQ(declined.status, 1) << declined.output;
  EXPECT_NE(declined.output.find("Contact " + ann + " not changed.\n"), std::string::npos);
  EXPECT_EQ(counter(), counter_before + 1);
}

// What edit keeps of what a user writes: each step runs the editor script on the card and
// answers the question, if edit asks one.
struct EditStep {
  const char* what;
  // The scripts use `sed -i` with \r\n in the replacement, so an added line ends like the others
  // of the card.
  std::string script;  // sh, with the card's path in $1
  std::string answer;  // standard input
  // Is 1 where a good NICKNAME line goes in ahead of the bad one, and 0 where the bad line is the
  // first one added or no line number is printed.
  int lines_before;    // lines the script adds before the one edit names as {line}
  int status;
  std::string output;  // what edit prints, {id} standing for the contact
};

// The steps edit one contact in turn, so each starts from what the step before it saved. Whatever
// cannot be kept is listed before the question. Answering n saves the card without it; no answer
// at all leaves the contact unchanged, with status 1.
TEST_F(CtlTest, EditKeepsWhatItCanAndNamesWhatItCannotBeforeSaving) {
  const auto ann = std::to_string(add_rich_contact());
  const auto seen = file("seen.vcf");
  // Copies the card away before the script changes it, so the test can look at what the editor was
  // shown.
  const auto shown = [&](const std::string& more) {
    return "cp \"$1\" " + seen.string() + "\n" + more;
  };
  // The order counts: CATEGORIES is added in the first step, and the later steps check that it is
  // still on the card they are shown.
  const std::vector<EditStep> steps = {
      {"a property of no catalogue",
       shown("sed -i 's/^END:VCARD/CATEGORIES:friends\\r\\n&/' \"$1\""), "", 0, 0,
       "Contact {id} updated.\n"},
      {"a line that is no property, dropped on no",
       shown("sed -i 's/^END:VCARD/NICKNAME:Annie\\r\\nnot a property\\r\\n&/' \"$1\""), "n\n", 1,
       0,
       "These lines cannot be kept:\n  line {line} \"not a property\": not a property "
       "(NAME:value)\nEdit again? [Y/n] Contact {id} updated.\n"},
      {"the same without an answer", shown("sed -i 's/^END:VCARD/not a property\\r\\n&/' \"$1\""),
       "", 0, 1,
       "These lines cannot be kept:\n  line {line} \"not a property\": not a property "
       "(NAME:value)\nEdit again? [Y/n] Contact {id} not changed.\n"},
      {"a character the bus cannot carry, stored as U+FFFD on no",
       shown("sed -i 's/^NOTE:Line one/NOTE:Line\xef\xbf\xbfone/' \"$1\""), "n\n", 0, 0,
       "These lines cannot be kept:\n  its note holds U+FFFF, which D-Bus cannot carry; stored "
       "as U+FFFD\nEdit again? [Y/n] Contact {id} updated.\n"},
      {"a new number", shown("sed -i 's/+49 30 1234567/+49 30 7654321/' \"$1\""), "", 0, 0,
       "Contact {id} updated.\n"},
  };
  for (const auto& step : steps) {
    write_file(file("editor.sh"), "#!/bin/sh\n" + step.script + "\n");
    ::chmod(file("editor.sh").c_str(), 0755);
    // An empty answer is the end of the input and not an empty line, so a question then stays
    // unanswered instead of getting its default.
    const auto result = ctl({"edit", ann}, step.answer, {{"EDITOR", file("editor.sh").string()}});
    // The line the script adds is the one before END:VCARD.
    const auto card = read_file(seen);
    const auto lines = std::count(card.begin(), card.end(), '\n');
    auto expected = std::regex_replace(step.output, std::regex("\\{id\\}"), ann);
    const auto added = lines + step.lines_before;
    expected = std::regex_replace(expected, std::regex("\\{line\\}"), std::to_string(added));
    EXPECT_EQ(result.status, step.status) << step.what << "\n" << result.output;
    EXPECT_EQ(result.output, expected) << step.what;
    // The editor never shows the normalised numbers, and what was kept comes back.
    EXPECT_EQ(card.find("X-QUORVEL-NORMALIZED-NUMBER"), std::string::npos) << step.what << card;
    // Compares two pointers and not two texts. That is enough here, as both come from the same
    // vector and the first step is the only one to share its pointer.
    if (step.what != steps.front().what) {
      EXPECT_NE(card.find("\r\nCATEGORIES:friends\r\n"), std::string::npos) << step.what << card;
    }
    // Neither dropping the line nor giving up on the edit may leave it on the card shown by a
    // later step.
    EXPECT_EQ(card.find("not a property"), std::string::npos) << step.what;
  }
  // The changed number is found by its new normalised form, not the old one.
  EXPECT_EQ(values(kPhone, "data4"), (std::set<std::string>{"+49307654321", "5550100"}));
  // The blank between the two words was replaced by U+FFFF in the fourth step and stored as
  // U+FFFD. The last step edits another line, and the note stays as it was.
  EXPECT_EQ(values("vnd.android.cursor.item/note", "data1"),
            (std::set<std::string>{"Line\xef\xbf\xbdone\nx;y,z"}));
}

// kinrollctl ended by a signal while the editor runs: the temporary card is gone, and the exit
// status says which signal ended it.
TEST_F(CtlTest, EditEndedByASignalLeavesNoTemporaryFile) {
  const auto ann = std::to_string(add_contact("Ann", "Lee"));
  // Interrupt from the keyboard, a request to end, and the closing of the terminal: three ways an
  // edit is commonly cut off.
  const std::pair<int, const char*> signals[] = {
      {SIGINT, "INT"}, {SIGTERM, "TERM"}, {SIGHUP, "HUP"}};
  for (const auto& [signal, name] : signals) {
    SCOPED_TRACE(name);
    // A file of its own for each signal, so that a path left from the round before cannot be read
    // by mistake.
    const auto seen = file(std::string("path-") + name);
    // A function of the `sh -c` that kinrollctl runs the editor in: its $PPID is kinrollctl.
    const std::string editor =
        "f() { echo \"$1\" > " + seen.string() + "; kill -" + name + " $PPID; sleep 1; }; f";
    // The card's path follows the function's name and arrives as $1. The script writes it down
    // before it sends the signal, as nothing else tells the test where the card was. The sleep
    // keeps the editor running while kinrollctl deals with the signal.
    const auto result = ctl({"edit", ann}, "", {{"EDITOR", editor}});
    // The shell's convention for a process ended by a signal: 130 for SIGINT, 143 for SIGTERM and
    // 129 for SIGHUP.
    EXPECT_EQ(result.status, 128 + signal) << result.output;
    EXPECT_EQ(result.output, "");
    auto path = read_file(seen);
    // Guards the check below: if no path had been written down, or its line break stayed on, the
    // file would not exist in any case and the test would pass for the wrong reason.
    ASSERT_TRUE(path.ends_with(".vcf\n")) << path;
    path.pop_back();
    EXPECT_FALSE(fs::exists(path)) << path;
  }
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
};

class CtlUsageTest : public ::testing::TestWithParam<UsageCase> {};

// Looks for the pointer to --help and not for a whole message; the wording is compared in
// CtlMessagesTest.
TEST_P(CtlUsageTest, ExitsWithStatusTwoAndSaysWhatIsWrong) {
  // No bus at all: a usage error never gets as far as the daemon.
  const auto result = run_ctl({{"PATH", "/usr/bin:/bin"}}, GetParam().args);
  EXPECT_EQ(result.status, 2) << result.output;
  EXPECT_NE(result.output.find("--help"), std::string::npos) << result.output;
}

// "ann" as an id and `add` without a name are refused here without a bus, so the arguments are
// checked before any connection is made.
INSTANTIATE_TEST_SUITE_P(Cases, CtlUsageTest,
                         ::testing::Values(UsageCase{"NoCommand", {}},
                                           UsageCase{"UnknownCommand", {"frobnicate"}},
                                           UsageCase{"ShowWithoutId", {"show"}},
                                           UsageCase{"IdNotANumber", {"show", "ann"}},
                                           UsageCase{"ImportWithoutFile", {"import"}},
                                           UsageCase{"DeleteWithoutId", {"delete"}},
                                           UsageCase{"AddWithoutName", {"add", "--phone", "1"}},
                                           UsageCase{"UnknownOption", {"list", "--yaml"}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Help must work where there is no bus, so the environment holds nothing but PATH. A new command
// has to be added to this list by hand.
TEST(CtlHelpTest, HelpOfEveryCommandExitsZero) {
  for (const auto* command :
       {"import", "export", "list", "search", "email", "phone", "show", "add", "edit", "delete",
        "birthdays", "status", "read-only", "duplicates", "merge", "help"}) {
    const auto result = run_ctl({{"PATH", "/usr/bin:/bin"}}, {command, "--help"});
    EXPECT_EQ(result.status, 0) << command;
    EXPECT_NE(result.output.find("Usage:"), std::string::npos) << command << result.output;
  }
}

TEST(CtlUnreachableTest, ADaemonThatCannotBeStartedIsReportedWithHowToStartIt) {
  PrivateBus bus;  // activates nothing
  TempDir home;
  const auto result = run_ctl(daemon_environment(home.path(), bus.address()), {"list"});
  EXPECT_EQ(result.status, 1);
  // Position 0 means that the output starts with this text. The reason after the colon comes from
  // the bus and is not compared.
  EXPECT_EQ(result.output.find("kinrollctl: the contacts daemon (org.quorvel.Contacts1) is not "
                               "reachable: "),
            0u)
      << result.output;
  EXPECT_NE(result.output.find("systemctl --user start kinroll.service"), std::string::npos);
}

TEST_F(CtlTest, StatusShowsTheRunningDaemonItsCardDavUrlAndTheContacts) {
  add_contact("Ann", "Lee");
  const auto result = ctl({"status"});
  EXPECT_EQ(result.status, 0);
  // The port is the one this test's daemon listens on. The last line is expected because the
  // environment of the test sets none of the three variables it names.
  EXPECT_EQ(result.output,
            "daemon:       running\n"
            "CardDAV URL:  http://127.0.0.1:" +
                std::to_string(endpoint_.port) +
                "/addressbook/main/\n"
                "CardDAV user: quorvel\n"
                "token file:   " +
                (harness_.home().path() / "config/quorvel/contacts/token").string() +
                "\n"
                "contacts:     1\n"
                "phone region: none (no LC_ALL, LC_TELEPHONE or LANG)\n");
}

// Cards as phones, mail services and desktop programs wrote them.
struct SharedFile {
  // File name in the folder of shared cards, followed by what the store must hold after the
  // import. An empty set means that the card has no such value, and that is checked as well.
  const char* file;
  std::set<std::string> names;
  std::set<std::string> numbers;
  std::set<std::string> emails;
  std::set<std::string> postcodes;

  // Shows a case by its file name; the sets would otherwise fill the output of a failure.
  friend void PrintTo(const SharedFile& shared, std::ostream* out) { *out << shared.file; }
};

class CtlSharedCardsTest : public CtlTest, public ::testing::WithParamInterface<SharedFile> {};

TEST_P(CtlSharedCardsTest, ImportsNamesNumbersAddressesAndEmails) {
  // Beside the repository, or beside the folder of the work trees.
  fs::path path;
  // The loop does not stop at the first hit, so if both folders have the file, the second one is
  // used.
  for (const char* dir :
       {KINROLL_SOURCE_DIR "/../shared/vcards", KINROLL_SOURCE_DIR "/../../shared/vcards"}) {
    if (fs::exists(fs::path(dir) / GetParam().file)) path = fs::path(dir) / GetParam().file;
  }
  // The cards are not part of the repository, so their absence skips the test and does not fail
  // it.
  if (path.empty()) GTEST_SKIP() << "no " << GetParam().file << " (the shared cards are not here)";
  const auto result = ctl({"import", path.string()});
  EXPECT_EQ(result.status, 0) << result.output;
  // These files come from other programs with their own habits, and still no card may be given up.
  // Single lines may be reported, as those leave the status at 0.
  EXPECT_NE(result.output.find(", skipped 0\n"), std::string::npos) << result.output;
  EXPECT_EQ(display_names(), GetParam().names);
  EXPECT_EQ(values(kPhone, "data1"), GetParam().numbers);
  EXPECT_EQ(values(kEmail, "data1"), GetParam().emails);
  EXPECT_EQ(values(kPostal, "data9"), GetParam().postcodes);
  // Repeats for the contacts without a proper name what the set above implies: a card without one
  // must get something better than a placeholder or an empty text.
  EXPECT_FALSE(display_names().contains("Unknown"));
  EXPECT_FALSE(display_names().contains(""));

  // Exported, the book reads back as it is: importing the export or the file again changes
  // nothing, and every property kept from the file is in the export.
  const auto exported = file("export.vcf");
  ASSERT_EQ(ctl({"export", "-o", exported.string()}).status, 0);
  const auto card_text = read_file(exported);
  // Goes by the names of the kept properties and not by their values. A property may stand behind
  // a group, as in "item1.NAME", which the second search allows for.
  for (const auto& name : values(kVcardProperty, "data2")) {
    // At the start of a line, or after its group.
    EXPECT_TRUE(card_text.find("\n" + name) != std::string::npos ||
                card_text.find("." + name) != std::string::npos)
        << name << " not exported";
  }
  const auto before = counter();
  // The export and the original describe the same contacts in different forms, and both must be
  // recognised. A difference in either would show as created or updated cards and as a moved
  // counter.
  for (const auto& again : {exported, path}) {
    const auto repeated = ctl({"import", again.string()});
    EXPECT_EQ(repeated.status, 0) << repeated.output;
    EXPECT_NE(repeated.output.find("created 0, updated 0, unchanged "), std::string::npos)
        << again << ":\n"
        << repeated.output;
  }
  EXPECT_EQ(counter(), before);
}

// Among the files are quoted-printable text in a Japanese encoding, vCard 2.1 from a phone, a byte
// order mark in front of the first line and a photo as a data URI. The names are compared exactly,
// trailing blanks included.
INSTANTIATE_TEST_SUITE_P(
    Files, CtlSharedCardsTest,
    ::testing::Values(
        SharedFile{"aosp_japanese-sjis-qp.vcf", {"安藤 ロイド 1"}, {}, {}, {"150-8512"}},
        SharedFile{"audriga_nextcloud.vcf", {"Baumus Maximilian"}, {}, {"baum@max.ilius"}, {}},
        SharedFile{"ezvcard_android-2.1.vcf",
                   {"john.doe@company.com", "jane.doe@company.com", "Ñ Ñ Ñ Ñ Ñ ",
                    "Ñ Ñ Ñ Ñ Ñ Ñ Ñ Ñ Ñ Ñ Ñ", "Ñ Ñ Ñ Ñ ", "ÑÑÑÑ"},
                   {"123456789", "123456", "234567", "3456789", "45678901", "55556666"},
                   {"john.doe@company.com", "jane.doe@company.com", "bob@company.com",
                    "ÑÑÑÑÑÑÑÑÑÑÑÑÑÑ", "henry@company.com"},
                   {}},
        SharedFile{"ezvcard_evolution.vcf",
                   {"Mr. John Richter, James Doe Sr."},
                   {"905-666-1234", "905-555-1234"},
                   {"john.doe@ibm.com"},
                   {"12345"}},
        SharedFile{"ezvcard_gmail-single.vcf",
                   {"Greg Dartmouth"},
                   {"555 555 1111", "555 555 2222"},
                   {"gdartmouth@hotmail.com"},
                   {"98765"}},
        SharedFile{"ezvcard_iphone-ios5.vcf",
                   {"Mr. John Richter James Doe Sr."},
                   {"905-555-1234", "905-666-1234", "905-777-1234", "905-888-1234", "905-999-1234",
                    "905-111-1234", "905-222-1234"},
                   {"john.doe@ibm.com"},
                   {"12345"}},
        SharedFile{"ezvcard_mac-address-book.vcf",
                   {"Mr. John Richter,James Doe Sr."},
                   {"905-555-1234", "905-666-1234", "905-777-1234", "905-888-1234", "905-999-1234",
                    "905-111-1234", "905-222-1234"},
                   {"john.doe@ibm.com"},
                   {"12345"}},
        SharedFile{"ezvcard_ms-outlook.vcf",
                   {"Mr. John Richter James Doe Sr."},
                   {"(905) 555-1234", "(905) 666-1234"},
                   {"john.doe@ibm.cm"},
                   {"12345"}},
        SharedFile{"ezvcard_rfc6350-example.vcf",
                   {"Simon Perreault"},
                   {"+1-418-656-9254;ext=102", "+1-418-262-6501"},
                   {"simon.perreault@viagenie.ca"},
                   {"G1V 2M2"}},
        SharedFile{"ezvcard_thunderbird-mfab.vcf",
                   {"John Doe"},
                   {"555-555-1111", "555-555-2222", "555-555-3333", "555-555-4444", "555-555-5555"},
                   {"doe.john@hotmail.com", "additional-email@company.com",
                    "additional-email1@company.com", "additional-email2@company.com",
                    "additional-email3@company.com"},
                   {"98765", "12345"}},
        SharedFile{"fk_hebrew-bom.vcf", {"אפרים קישון"}, {}, {}, {}},
        SharedFile{"thunderbird_v4-data-uri-photo.vcf", {"URI JPEG, version 4.0"}, {}, {}, {}}),
    [](const auto& param_info) {
      // GoogleTest wants test names of letters, digits and underscores, so the rest is dropped:
      // "fk_hebrew-bom.vcf" becomes "fkhebrewbomvcf". Two files that differ only in the dropped
      // characters would clash.
      std::string name;
      for (const char c : std::string(param_info.param.file)) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // outside ASCII can have.
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
      }
      return name;
    });

}  // namespace
}  // namespace kinroll::testing
