/*
 * Builds a contacts database in a new temporary directory and shares it across the process. The
 * first call of fixture_address_book creates the directory, then fill opens the database inside
 * it, adds contacts and rows through the store, overwrites uids and times with SQL, and deletes
 * one contact last. The raw contact ids returned by add_raw tie rows, pinned uids and the deletion
 * together.
 */
#include "fixture_address_book.hpp"

#include <SQLiteCpp/Statement.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "db/contact_store.hpp"
#include "db/schema.hpp"
#include "model/data_row.hpp"

namespace kinroll::fuzz {

namespace {

using Columns = std::vector<std::pair<int, std::string>>;  // (1-based data column, value)

std::int64_t add_raw(db::ContactStore& store, std::optional<std::string> display_name) {
  db::NewRawContact fresh;
  fresh.display_name = std::move(display_name);
  return store.insert_raw_contact(fresh).first;
}

// Puts each value at data[column - 1], so {4, "Countess"} lands in data[3]; a column must be at
// least 1. super_primary sets both flags, so no row here is super primary without being primary.
void add_row(db::ContactStore& store, std::int64_t raw_contact_id, const std::string& kind,
             const Columns& columns, bool super_primary = false) {
  model::NewDataRow row;
  row.raw_contact_id = raw_contact_id;
  row.mimetype = "vnd.android.cursor.item/" + kind;
  for (const auto& [column, value] : columns) row.data[column - 1] = value;
  row.is_primary = super_primary;
  row.is_super_primary = super_primary;
  store.add_data(row);
}

void add_photo(db::ContactStore& store, std::int64_t raw_contact_id) {
  model::NewDataRow row;
  row.raw_contact_id = raw_contact_id;
  row.mimetype = "vnd.android.cursor.item/photo";
  model::Bytes jpeg = {0xff, 0xd8, 0xff, 0xe0};
  // The cast keeps the low byte of each product: i = 7 gives 259, stored as 3. With the four
  // leading bytes the photo is 124 bytes long.
  for (int i = 0; i < 120; ++i) jpeg.push_back(static_cast<std::uint8_t>(i * 37));
  row.data15 = std::move(jpeg);
  store.add_data(row);
}

// Fixed uids and times: the served vCards, and so the ETags, are the same in every run.
void pin(db::ContactStore& store, std::int64_t raw_contact_id, std::string_view uid,
         std::int64_t updated_at) {
  // Goes past the store's insert calls to set both columns directly. An id that matches no row
  // updates nothing and raises no error.
  store.locked([&](db::Connection& conn) {
    SQLite::Statement update(conn.db(),
                             "UPDATE raw_contacts SET carddav_uid = ?1, updated_at = ?2 "
                             "WHERE _id = ?3");
    update.bind(1, std::string(uid));
    update.bind(2, updated_at);
    update.bind(3, raw_contact_id);
    update.exec();
  });
}

db::StoreHandle fill(const std::filesystem::path& file) {
  auto store = std::make_shared<db::ContactStore>(db::open_database(file));

  const auto ada = add_raw(*store, "Ada Lovelace");
  add_row(*store, ada, "name",
          {{1, "Ada Lovelace"}, {2, "Ada"}, {3, "Lovelace"}, {4, "Countess"}, {6, "of Lovelace"}});
  add_row(*store, ada, "nickname", {{1, "Ada"}, {2, "1"}});
  add_row(*store, ada, "phone_v2", {{1, "+44 20 7946 0018"}, {2, "2"}, {4, "+442079460018"}}, true);
  add_row(*store, ada, "phone_v2", {{1, "020 7946 0019"}, {2, "0"}, {3, "Engine room; night"}});
  add_row(*store, ada, "email_v2", {{1, "ada@example.org"}, {2, "1"}});
  add_row(*store, ada, "email_v2", {{1, "countess@example.org"}, {2, "0"}, {3, "Analytical"}});
  add_row(*store, ada, "postal-address_v2",
          {{1, "12 St James's Square\nLondon SW1Y 4JH"},
           {2, "1"},
           {4, "12 St James's Square"},
           {7, "London"},
           {9, "SW1Y 4JH"},
           {10, "United Kingdom"}});
  add_row(*store, ada, "organization",
          {{1, "Analytical Engine Society"}, {4, "Countess"}, {5, "Mathematics, Notes"}});
  add_row(*store, ada, "website", {{1, "https://example.org/ada"}, {2, "4"}});
  add_row(*store, ada, "contact_event", {{1, "--12-10"}, {2, "3"}});
  add_row(*store, ada, "note",
          {{1,
            "Wrote the first published program for the Analytical Engine; her notes run "
            "longer than the paper they annotate."}});

  const auto tom = add_raw(*store, "Tom & Jerry <Cartoons>");
  add_row(*store, tom, "name", {{1, "Tom & Jerry <Cartoons>"}});
  // data2 holds a letter here, where ada's email rows hold digits.
  add_row(*store, tom, "email_v2", {{1, "tom&jerry@example.com"}, {2, "x"}});
  add_row(*store, tom, "phone_v2", {{1, "555-0100"}, {2, "99"}});
  add_row(*store, tom, "im", {{1, "tom.cat"}, {5, "3"}});
  add_row(*store, tom, "im", {{1, "@tom:example.org"}, {5, "-1"}, {6, "Matrix: chat"}});
  // XML text can't carry "]]>", "&" or "<" unescaped, and a parser turns a bare CR LF into LF, so
  // this note only survives if it is escaped properly.
  add_row(*store, tom, "note",
          {{1,
            "Zoë Ñandú — 東京都 ]]> & <![CDATA[ a > b \r\nline two, with \"quotes\" and "
            "'apostrophes'"}});

  const auto photo = add_raw(*store, "Photo Person");
  add_photo(*store, photo);

  const auto nameless = add_raw(*store, std::nullopt);

  const auto gone = add_raw(*store, "Gone Person");
  add_row(*store, gone, "phone_v2", {{1, "555-0199"}});

  // A later change to the first contact, so that the change order is not the id order.
  add_row(*store, ada, "im", {{1, "ada@jabber.example.org"}, {5, "7"}});

  // Pinned after the last add_row, so no later insert can disturb a fixed time. The times count
  // milliseconds: 0 is the epoch, -1 the millisecond before it, 253402300799999 the last one of
  // year 9999.
  pin(*store, ada, kLiveUids[0], 1700000000123);
  pin(*store, tom, kLiveUids[1], 0);
  pin(*store, photo, kLiveUids[2], -1);
  pin(*store, nameless, kLiveUids[3], 253402300799999);
  pin(*store, gone, kDeletedUid, 1700000000000);
  store->delete_raw_contact(gone);
  return store;
}

}  // namespace

ScratchDirectory::ScratchDirectory() {
  // mkdtemp replaces the six X's inside this buffer, so the string must be writable and path_ is
  // taken from it afterwards. When it fails the constructor throws, and the destructor never runs.
  std::string pattern = (std::filesystem::temp_directory_path() / "kinroll-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  // The error_code overload reports a failed removal here instead of throwing out of a destructor;
  // the directory then stays behind.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// directory_ is initialised before store_, so its path exists when fill runs. If fill throws,
// directory_ is destroyed and takes the half-filled database with it.
FixtureAddressBook::FixtureAddressBook() : store_(fill(directory_.path() / "contacts.db")) {}

// Initialisation of the static is thread-safe, and a constructor that throws is tried again on the
// next call. A process ended by abort skips the removal at exit.
const FixtureAddressBook& fixture_address_book() {
  static const FixtureAddressBook book;
  return book;
}

}  // namespace kinroll::fuzz
