// Caller ID over the real daemon: SearchByPhoneNumber names the contacts whose number is the
// caller's and no stranger whose number only shares its last digits, in the numbering plans of
// several countries, for contacts imported with kinrollctl beside contacts added over D-Bus
// without a normalised number. Each book's daemon reads numbers in its own region, set through
// the locale or the phone-region file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ctl_process.hpp"
#include "mimetypes.hpp"
#include "service_fixture.hpp"

namespace kinroll::testing {
namespace {

using Writer = platform::MessageWriter;
using Reader = platform::MessageReader;
using Names = std::vector<std::string>;

enum class Via { Import, Bus };

struct Person {
  const char* name;
  const char* number;
  Via via;
};

struct Book {
  Environment env;             // the locale variables of the daemon
  const char* region_file;     // the phone-region file's text, or nothing
  const char* region;          // the region the daemon must then read numbers in
  std::vector<Person> people;  // as the user typed their numbers
};

constexpr Via kImport = Via::Import;
constexpr Via kBus = Via::Bus;

const std::map<std::string, Book>& books() {
  static const std::map<std::string, Book> all = {
      {"DE",
       {{{"LANG", "de_DE.UTF-8"}},
        nullptr,
        "DE",
        {{"Berta", "030 123456", kImport},
         {"Hanna", "+49 40 123456", kBus},
         {"Karl", "030 1234567", kBus},
         {"Simon", "+1-418-656-9254;ext=102", kBus},
         {"Jonas", "+44 20 7946 0123 ext. 4567", kImport},
         {"Ines", "+39 06 1234 5678", kImport},
         {"Max", "0171 2345678", kImport},
         {"Uwe", "0151 575824 ext. 12", kImport},  // too short for a mobile number
         {"Notruf", "112", kBus},
         {"Paula", "030 9876112", kImport}}}},
      // LC_ALL comes before LANG.
      {"CA",
       {{{"LC_ALL", "en_CA.UTF-8"}, {"LANG", "de_DE.UTF-8"}},
        nullptr,
        "CA",
        {{"Tom", "+1 416 555 1234", kImport},
         {"Vera", "905-555-1234", kBus},
         {"Wes", "(905) 555-1234", kImport},
         {"Xia", "1 905 555 1234", kImport},
         {"Yuri", "(212) 555-0123", kBus},
         {"Zoe", "011 49 30 123456", kImport},
         {"Emergency", "911", kImport}}}},
      // The file comes before the locale.
      {"GB",
       {{{"LANG", "de_DE.UTF-8"}},
        " gb\n",
        "GB",
        {{"Alice", "020 7946 0123", kImport},
         {"Bob", "+44 121 946 0123", kBus},
         {"Cara", "07700 900123", kBus},
         {"Help", "999", kBus}}}},
      // LC_TELEPHONE comes before LANG.
      {"FR",
       {{{"LC_TELEPHONE", "fr_FR.UTF-8"}, {"LANG", "C.UTF-8"}},
        nullptr,
        "FR",
        {{"Elodie", "01 23 45 67 89", kImport},
         {"Fabien", "+33 6 12 34 56 78", kBus},
         {"Gaston", "04 23 45 67 89", kImport}}}},
      {"JP",
       {{{"LANG", "ja_JP.UTF-8"}},
        nullptr,
        "JP",
        {{"Haruto", "03-1234-5678", kImport},
         {"Izumi", "06-1234-5678", kBus},
         {"Kenta", "090-1234-5678", kImport}}}},
      {"IN",
       {{},
        "IN",
        "IN",
        {{"Lakshmi", "098765 43210", kImport},
         {"Mohan", "+91 22 2345 6789", kBus},
         {"Nisha", "+91 80 2345 6789", kImport}}}},
      {"IT",
       {{{"LANG", "it_IT.UTF-8"}},
        nullptr,
        "IT",
        {{"Olga", "06 1234 5678", kImport},
         {"Piero", "+39 02 1234 5678", kBus},
         {"Rita", "+49 30 12345678", kImport}}}},
      // No region: a number without a country code stays as typed, and still matches the
      // same national number of a number that has one.
      {"none",
       {{{"LANG", "C"}},
        nullptr,
        "",
        {{"Bert", "030 123456", kBus}, {"Hedda", "+49 40 123456", kImport}}}},
  };
  return all;
}

struct Lookup {
  const char* book;
  const char* number;
  Names found;  // sorted; every other contact of the book must not be found
};

void PrintTo(const Lookup& lookup, std::ostream* out) {
  *out << lookup.book << " " << lookup.number;
}

const std::vector<Lookup> kLookups = {
    // Germany: the same subscriber number in another city is a stranger.
    {"DE", "+4930123456", {"Berta"}},
    {"DE", "030 123456", {"Berta"}},
    {"DE", "0049 30 123456", {"Berta"}},
    {"DE", "+49 40 123456", {"Hanna"}},
    {"DE", "+49 30 1234567", {"Karl"}},  // not Jonas, whose extension ends in 1234567
    {"DE", "1234567", {"Karl"}},         // dialled without the area code
    {"DE", "+14186569254", {"Simon"}},   // his number has an extension
    {"DE", "+1 418 656 9254 ext. 999", {"Simon"}},
    {"DE", "+442079460123", {"Jonas"}},
    {"DE", "0044 20 7946 0123", {"Jonas"}},
    {"DE", "+39 06 12345678", {"Ines"}},
    {"DE", "06 1234 5678", {}},  // a German number, not Ines's Roman one
    {"DE", "+491712345678", {"Max"}},
    {"DE", "0171 2345678", {"Max"}},
    {"DE", "+49 151 575824", {"Uwe"}},
    {"DE", "112", {"Notruf"}},  // not Paula, whose number ends in 112
    {"DE", "9876112", {"Paula"}},
    // The North American plan: one area code is not another.
    {"CA", "+19055551234", {"Vera", "Wes", "Xia"}},
    {"CA", "416-555-1234", {"Tom"}},
    {"CA", "1 905 555 1234", {"Vera", "Wes", "Xia"}},
    {"CA", "+1 (905) 555-1234 x22", {"Vera", "Wes", "Xia"}},
    {"CA", "+1 212 555 0123", {"Yuri"}},
    {"CA", "555-0123", {"Yuri"}},
    {"CA", "+4930123456", {"Zoe"}},
    {"CA", "011 49 30 123456", {"Zoe"}},
    {"CA", "911", {"Emergency"}},
    // The UK: London and Birmingham share the last seven digits.
    {"GB", "+44 20 7946 0123", {"Alice"}},
    {"GB", "0121 946 0123", {"Bob"}},
    {"GB", "7946 0123", {"Alice"}},
    {"GB", "00 44 7700 900123", {"Cara"}},
    {"GB", "999", {"Help"}},
    // France: Paris and Lyon share them too.
    {"FR", "+33 1 23 45 67 89", {"Elodie"}},
    {"FR", "0033 123456789", {"Elodie"}},
    {"FR", "04 23 45 67 89", {"Gaston"}},
    {"FR", "06 12 34 56 78", {"Fabien"}},
    // Japan: Tokyo, Osaka and a mobile number end alike; 010 is the international prefix.
    {"JP", "+81 3 1234 5678", {"Haruto"}},
    {"JP", "010 81 6 1234 5678", {"Izumi"}},
    {"JP", "+81 90 1234 5678", {"Kenta"}},
    {"JP", "06 1234 5678", {"Izumi"}},
    // India: a mobile number with and without its trunk 0, and two cities' landlines.
    {"IN", "+91 98765 43210", {"Lakshmi"}},
    {"IN", "9876543210", {"Lakshmi"}},
    {"IN", "022 2345 6789", {"Mohan"}},
    {"IN", "00 91 80 2345 6789", {"Nisha"}},
    // Italy: the trunk 0 stays in the international number.
    {"IT", "+39 06 1234 5678", {"Olga"}},
    {"IT", "06 12345678", {"Olga"}},
    {"IT", "0039 02 1234 5678", {"Piero"}},
    {"IT", "+49 30 12345678", {"Rita"}},
    // Without the trunk 0 only the end matches, and nothing matches better.
    {"IT", "+39 6 1234 5678", {"Olga"}},
    // Without a region.
    {"none", "+49 30 123456", {"Bert"}},
    {"none", "040 123456", {"Hedda"}},
    {"none", "030 123456", {"Bert"}},
};

std::string vcard_of(const Person& person) {
  return std::string("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:") + person.name +
         "\r\nTEL:" + person.number + "\r\nEND:VCARD\r\n";
}

// A book's daemon, filled as its user would have filled it.
class BookDaemon {
 public:
  explicit BookDaemon(const Book& book)
      : harness_(
            [&](const std::filesystem::path& home) {
              if (book.region_file == nullptr) return;
              const auto dir = home / "config/quorvel/contacts";
              std::filesystem::create_directories(dir);
              std::ofstream(dir / "phone-region") << book.region_file;
            },
            book.env) {
    std::string cards;
    for (const auto& person : book.people) {
      if (person.via == Via::Import) {
        cards += vcard_of(person);
      } else {
        add_over_the_bus(person);
      }
    }
    const auto imported =
        run_ctl(daemon_environment(harness_.home().path(), harness_.bus().address()),
                {"import", "-"}, cards);
    if (imported.status != 0) throw std::runtime_error("import failed: " + imported.output);
    const auto db = harness_.open_db();
    SQLite::Statement names(*db, "SELECT _id, display_name FROM raw_contacts");
    while (names.executeStep()) {
      names_[static_cast<std::uint32_t>(names.getColumn(0).getInt64())] =
          names.getColumn(1).getString();
    }
  }

  std::string region() {
    auto reply = harness_.call("GetPhoneRegion");
    if (!reply.ok()) return outcome(reply);
    return std::string(Reader(reply.message.get()).read_string());
  }

  Names search(const std::string& number) {
    auto reply = harness_.call("SearchByPhoneNumber", [&](Writer& w) { w.append(number); });
    if (!reply.ok()) return {outcome(reply)};
    Names found;
    Reader r(reply.message.get());
    if (!r.enter_array("u")) return {"no array"};
    while (!r.at_end()) found.push_back(names_[r.read<std::uint32_t>()]);
    std::sort(found.begin(), found.end());
    return found;
  }

  std::string daemon_output() { return harness_.daemon().output(); }

 private:
  void add_over_the_bus(const Person& person) {
    auto raw = harness_.call("InsertRawContact", [&](Writer& w) {
      append_text_dict(w, {{"display_name", person.name}});
    });
    if (!raw.ok()) throw std::runtime_error(outcome(raw));
    const auto id = Reader(raw.message.get()).read<std::uint32_t>();
    auto phone = harness_.call("AddData", [&](Writer& w) {
      w.append(id).append(kPhone);
      append_text_dict(w, {{"number", person.number}});
    });
    if (!phone.ok()) throw std::runtime_error(outcome(phone));
  }

  ServiceHarness harness_;
  std::map<std::uint32_t, std::string> names_;
};

class CallerIdTest : public ::testing::TestWithParam<Lookup> {
 protected:
  // One daemon per book for all its lookups in this process, started at its first.
  static BookDaemon& daemon_of(const std::string& book) {
    auto& daemon = daemons_[book];
    if (!daemon) daemon = std::make_unique<BookDaemon>(books().at(book));
    return *daemon;
  }
  static void TearDownTestSuite() { daemons_.clear(); }

  static std::map<std::string, std::unique_ptr<BookDaemon>> daemons_;
};

std::map<std::string, std::unique_ptr<BookDaemon>> CallerIdTest::daemons_;

TEST_P(CallerIdTest, NamesTheCallersContactsAndNoStranger) {
  const auto& lookup = GetParam();
  auto& daemon = daemon_of(lookup.book);
  ASSERT_EQ(daemon.region(), books().at(lookup.book).region);
  EXPECT_EQ(daemon.search(lookup.number), lookup.found) << daemon.daemon_output();
}

INSTANTIATE_TEST_SUITE_P(Lookups, CallerIdTest, ::testing::ValuesIn(kLookups),
                         [](const ::testing::TestParamInfo<Lookup>& param) {
                           std::string name = std::string(param.param.book) + "_";
                           for (const char c : std::string(param.param.number)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name + "_" + std::to_string(param.index);
                         });

}  // namespace
}  // namespace kinroll::testing
