/*
 * Makes the benchmark's people, writes them as batch operations and checks the results that come
 * back. The same count gives the same people, so the daemon and both floors work on equal input.
 * write_ops serves the daemon's call and the transfer floor's alike; a change to its operations
 * must be matched in the rows of the SQLite floor, and a new kind of variant value in the transfer
 * floor's reader.
 */
#include "workload.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "dict_entry.hpp"
#include "platform/bus_reader.hpp"

namespace kinroll::bench {

// Does not return, so callers can use a value right after checking it.
void fail(const std::string& what) {
  std::fprintf(stderr, "bench_batch: %s\n", what.c_str());
  std::exit(1);
}

// The double keeps fractions: 1,500 microseconds give 1.5.
double millis_since(Clock::time_point begin) {
  return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

std::vector<Person> people(int count) {
  static constexpr const char* kGiven[] = {"anna",  "Ben",  "carla", "David", "Eva", "finn",
                                           "Greta", "hugo", "Ida",   "Jonas", "kim", "Lena"};
  static constexpr const char* kFamily[] = {"Becker",  "fischer", "Hoffmann", "koch",  "Meyer",
                                            "Richter", "schmidt", "Wagner",   "Weber", "wolf"};
  std::vector<Person> all;
  all.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    Person person;
    // The steps 7 and 13 share no factor with the list lengths 12 and 10, so each list is used in
    // full. For i = 1 the indexes are 7 and 3, which gives "hugo koch 7919".
    person.given = kGiven[(i * 7) % 12];
    person.family = kFamily[(i * 13) % 10];
    // 7919 shares no factor with 100,000, so the first 100,000 people get different suffixes.
    person.display = person.given + " " + person.family + " " + std::to_string((i * 7919) % 100000);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%07d", (i * 104729) % 10000000);
    person.number = std::string("+49 30 ") + digits;
    person.normalized = std::string("+4930") + digits;
    person.email = person.given + "." + std::to_string(i) + "@example.org";
    all.push_back(std::move(person));
  }
  return all;
}

using testing::append_entry;

void write_ops(platform::MessageWriter& writer, const std::vector<Person>& all) {
  writer.open_array("(ssa{sv})");
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& person = all[i];
    // The reference counts contacts, not operations: the third person's insert_raw is the ninth
    // operation, yet its data rows point to "@2".
    const std::string target = "@" + std::to_string(i);
    writer.open_struct("ssa{sv}").append("insert_raw").append("").open_array("{sv}");
    append_entry(writer, "display_name", person.display);
    // The first close ends the dictionary, the second the struct.
    writer.close().close();

    writer.open_struct("ssa{sv}").append("add_data").append(target).open_array("{sv}");
    append_entry(writer, "mimetype", std::string(kNameMime));
    append_entry(writer, "display_name", person.display);
    append_entry(writer, "given_name", person.given);
    append_entry(writer, "family_name", person.family);
    writer.close().close();

    writer.open_struct("ssa{sv}").append("add_data").append(target).open_array("{sv}");
    append_entry(writer, "mimetype", std::string(kPhoneMime));
    append_entry(writer, "number", person.number);
    // Sent as an integer here, while the SQLite floor binds the same type as the text "2".
    append_entry(writer, "type", std::int32_t{2});
    append_entry(writer, "normalized_number", person.normalized);
    writer.close().close();

    writer.open_struct("ssa{sv}").append("add_data").append(target).open_array("{sv}");
    append_entry(writer, "mimetype", std::string(kEmailMime));
    append_entry(writer, "address", person.email);
    append_entry(writer, "type", std::int32_t{1});
    writer.close().close();
  }
  writer.close();
}

std::size_t count_results(const testing::BusClient::Reply& reply) {
  platform::MessageReader reader(reply.message.get());
  if (!reader.enter_array("(sa{sv})")) fail("ApplyBatch replied without results");
  std::size_t count = 0;
  while (reader.enter_struct("sa{sv}")) {
    // Any other key stops the run, so the count covers created rows only.
    if (reader.read_string() != "id") fail("an operation did not create a row");
    reader.skip();
    // The struct must be left before the next one can be entered.
    reader.exit();
    ++count;
  }
  return count;
}

}  // namespace kinroll::bench
