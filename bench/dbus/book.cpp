/*
 * Fills a contacts database under a given home directory with generated contacts, computed from
 * their index alone so that each run gets the same book. It creates the directory, opens the
 * database, collects the operations for all contacts in memory and hands them to the batch
 * executor in a single call.
 */
#include "book.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "db/schema.hpp"
#include "dbus/batch.hpp"

namespace kinroll::bench_dbus {

void fill_home(const std::filesystem::path& home, int contacts) {
  static constexpr const char* kGiven[] = {"anna",  "Ben",  "carla", "David", "Eva", "finn",
                                           "Greta", "hugo", "Ida",   "Jonas", "kim", "Lena"};
  static constexpr const char* kFamily[] = {"Becker",  "fischer", "Hoffmann", "koch",  "Meyer",
                                            "Richter", "schmidt", "Wagner",   "Weber", "wolf"};
  const auto dir = home / "data/quorvel/contacts";
  std::filesystem::create_directories(dir);
  db::Connection conn(db::open_database(dir / "contacts.db"));

  const auto text = [](std::string value) {
    return dbus::DecodedValue(model::FieldValue(std::move(value)));
  };
  const auto number = [](std::int32_t value) {
    return dbus::DecodedValue(model::FieldValue(value));
  };
  std::vector<dbus::BatchOp> ops;
  // Each contact takes four operations: one insert_raw and three add_data.
  ops.reserve(4 * static_cast<std::size_t>(contacts));
  for (int i = 0; i < contacts; ++i) {
    // The strides 7 and 13 share no factor with the table sizes 12 and 10, so each name gets used.
    // Contact 1 is "hugo koch 7919" with number +49 30 0104729.
    const std::string given = kGiven[(i * 7) % 12];
    const std::string family = kFamily[(i * 13) % 10];
    const std::string display = given + " " + family + " " + std::to_string((i * 7919) % 100000);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%07d", (i * 104729) % 10000000);
    // The number counts contacts, not operations: contact 1 is "@1", though its insert_raw is at
    // index 4 of `ops`. Keep exactly one insert_raw per contact, ahead of its rows, or the rows
    // would go to the wrong contact.
    const std::string target = "@" + std::to_string(i);
    ops.push_back({"insert_raw", "", {{"display_name", text(display)}}});
    ops.push_back({"add_data",
                   target,
                   {{"mimetype", text("vnd.android.cursor.item/name")},
                    {"display_name", text(display)},
                    {"given_name", text(given)},
                    {"family_name", text(family)}}});
    ops.push_back({"add_data",
                   target,
                   {{"mimetype", text("vnd.android.cursor.item/phone_v2")},
                    {"number", text(std::string("+49 30 ") + digits)},
                    {"type", number(2)},
                    {"normalized_number", text(std::string("+4930") + digits)}}});
    ops.push_back({"add_data",
                   target,
                   {{"mimetype", text("vnd.android.cursor.item/email_v2")},
                    {"address", text(given + "." + std::to_string(i) + "@example.org")},
                    {"type", number(1)}}});
  }
  dbus::apply_batch(conn, std::move(ops));
}

}  // namespace kinroll::bench_dbus
