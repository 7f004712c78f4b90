// The contacts store on a database of 10,000 raw contacts, each with a name, a phone and an
// e-mail row: single writes against a floor of plain prepared sqlite3 statements doing the
// same SQL in the same transactions, the contact list, the small reads, and changes_since.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_figures.hpp"
#include "db/contact_store.hpp"
#include "db/schema.hpp"
#include "floor.hpp"
#include "temp_dir.hpp"

using namespace kinroll;
using kinroll::testing::median;
using Clock = std::chrono::steady_clock;

namespace {

// Also the length of each vector in Population and the modulus in pick, so an index from pick fits
// those vectors at whatever value this has.
constexpr int kContacts = 10000;
// With 100 writes per block, store and floor each get 20 * 100 = 2000 samples per operation, and
// the running operation number goes from 0 to 3999.
constexpr int kWriteRounds = 20;      // store and floor alternate in blocks
constexpr int kWritesPerRound = 100;  // per block
constexpr int kReadSamples = 2000;
constexpr int kListSamples = 21;

constexpr const char* kPhoneMime = "vnd.android.cursor.item/phone_v2";
constexpr const char* kEmailMime = "vnd.android.cursor.item/email_v2";
constexpr const char* kNameMime = "vnd.android.cursor.item/name";

// Appends rather than using operator+ on a literal, which trips a false -Wrestrict in GCC 12.
std::string join(std::string_view head, const std::string& tail) {
  std::string text(head);
  text += tail;
  return text;
}

// Counts only the CPU time of the calling thread, so set beside the wall time it shows how much of
// a run was spent waiting. Seconds and nanoseconds both become milliseconds: 1 s and 500000 ns
// give 1000.5.
double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double micros_since(Clock::time_point begin) {
  return std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
}

// A small deterministic generator, so every run builds the same database.
struct Lcg {
  std::uint64_t state = 0x2545F4914F6CDD1DULL;
  std::uint64_t next() {
    // Unsigned arithmetic wraps at 2^64, which is the modulus the generator relies on.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a generator repeat after short periods (the lowest one just
    // alternates), so only the upper 31 bits are handed out.
    return state >> 33;
  }
  // Gives 0 to n - 1. n must be positive: zero would divide by zero, and a negative value would
  // turn into a huge unsigned one.
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

std::string name_for(Lcg& rng) {
  static constexpr const char* kGiven[] = {"anna",  "Ben",  "carla", "David", "Eva", "finn",
                                           "Greta", "hugo", "Ida",   "Jonas", "kim", "Lena"};
  static constexpr const char* kFamily[] = {"Becker",  "fischer", "Hoffmann", "koch",  "Meyer",
                                            "Richter", "schmidt", "Wagner",   "Weber", "wolf"};
  // The bounds 12 and 10 are the lengths of the two arrays and must change with them. There are 12
  // million possible names, so a duplicate can occur, and nothing here needs names to be unique.
  return std::string(kGiven[rng.below(12)]) + " " + kFamily[rng.below(10)] + " " +
         std::to_string(rng.below(100000));
}

// Spreads consecutive indexes over seven digits without duplicates, because 7919 shares no factor
// with 10000000: 1 gives "0007919", and 1263 gives 10001697, cut to "0001697". The product must
// fit an int, which holds up to i = 271181.
std::string number_for(int i) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%07d", (i * 7919) % 10000000);
  return digits;
}

model::NewDataRow row_of(std::int64_t raw_id, const char* mimetype) {
  model::NewDataRow row;
  row.raw_contact_id = raw_id;
  row.mimetype = mimetype;
  return row;
}

// Column dataN sits at data[N - 1], so this fills data1, data2 and data4. Digits "0007919" give
// "+49 30 0007919" for display and "+49300007919" as the normalized form.
model::NewDataRow phone_row(std::int64_t raw_id, const std::string& digits) {
  auto row = row_of(raw_id, kPhoneMime);
  row.data[0] = join("+49 30 ", digits);
  row.data[1].emplace("2");
  row.data[3] = join("+4930", digits);
  return row;
}

struct Population {
  std::vector<std::int64_t> raw_ids;
  std::vector<std::int64_t> contact_ids;
  std::vector<std::int64_t> phone_ids;
};

// Makes four store writes per contact, one insert and three added rows, which is where the
// kContacts * 4 in the fill report comes from. The three vectors are parallel: index i means the
// same contact in each, and main depends on that when it picks one.
Population populate(db::ContactStore& store, Lcg& rng) {
  Population out;
  for (int i = 0; i < kContacts; ++i) {
    const auto name = name_for(rng);
    const auto [raw_id, contact_id] = store.insert_raw_contact({.display_name = name});
    auto name_row = row_of(raw_id, kNameMime);
    name_row.data[0] = name;
    store.add_data(name_row);
    out.phone_ids.push_back(store.add_data(phone_row(raw_id, number_for(i))).first);
    auto email = row_of(raw_id, kEmailMime);
    email.data[0] = join("person", std::to_string(i)) + "@example.org";
    email.data[1].emplace("1");
    store.add_data(email);
    out.raw_ids.push_back(raw_id);
    out.contact_ids.push_back(contact_id);
  }
  return out;
}

struct WriteFigures {
  std::vector<double> store, floor;
};

// Alternates blocks of store and floor operations so both see the same database and caches.
WriteFigures compare(const std::function<void(int)>& store_op,
                     const std::function<void(int)>& floor_op) {
  WriteFigures figures;
  // One counter runs through both sides, so store and floor never get the same number: the store
  // takes 0 to 99, the floor 100 to 199, the store 200 to 299 and so on. Operations that derive
  // their row or value from it therefore don't repeat each other's work.
  int n = 0;
  for (int round = 0; round < kWriteRounds; ++round) {
    for (int i = 0; i < kWritesPerRound; ++i, ++n) {
      const auto begin = Clock::now();
      store_op(n);
      // The elapsed time is computed before push_back runs, so growth of the vector is not part of
      // the sample.
      figures.store.push_back(micros_since(begin));
    }
    for (int i = 0; i < kWritesPerRound; ++i, ++n) {
      const auto begin = Clock::now();
      floor_op(n);
      figures.floor.push_back(micros_since(begin));
    }
  }
  return figures;
}

void print_write(const char* name, const WriteFigures& figures) {
  const double store_us = median(figures.store);
  const double floor_us = median(figures.floor);
  // Medians keep a few slow writes from deciding the result. A store median of 26 us against a
  // floor of 20 us gives 1.3, the edge of the target.
  const double ratio = store_us / floor_us;
  std::printf("  %-20s %10.2f %10.2f %8.3f  %s\n", name, store_us, floor_us, ratio,
              ratio <= 1.3 ? "ok" : "MISSED (target <= 1.3)");
}

template <class Op>
double median_micros(int samples, Op op) {
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(samples));
  for (int i = 0; i < samples; ++i) {
    const auto begin = Clock::now();
    op(i);
    times.push_back(micros_since(begin));
  }
  return median(std::move(times));
}

}  // namespace

int main() {
  // Declared before the store, so it is destroyed after it and the database is closed while the
  // directory object still exists.
  testing::TempDir dir;
  const auto path = dir.path() / "contacts.db";
  auto store = std::make_shared<db::ContactStore>(db::open_database(path));
  Lcg rng;

  std::printf("store bench: %d raw contacts, each with a name, a phone and an e-mail row\n",
              kContacts);
  const auto fill_begin = Clock::now();
  const auto population = populate(*store, rng);
  std::printf("  filled in %.0f ms through the store (%d writes)\n\n",
              micros_since(fill_begin) / 1000, kContacts * 4);

  // Reads first, on exactly the populated database. The floor runs on the store's own
  // connection (the bench is single-threaded), so both share one page cache.
  sqlite3* handle = store->locked([](db::Connection& conn) { return conn.db().getHandle(); });
  // Must stay declared after the store: locals are destroyed in reverse order, so the floor's
  // prepared statements are finalized before the connection they belong to closes.
  bench::Floor floor(handle);

  struct Timing {
    std::vector<double> wall, cpu;
    void add(double wall_ms, double cpu_ms) {
      wall.push_back(wall_ms);
      cpu.push_back(cpu_ms);
    }
  };
  const auto timed = [](Timing& timing, const auto& run) {
    const auto begin = Clock::now();
    const auto cpu_begin = thread_cpu_ms();
    run();
    timing.add(micros_since(begin) / 1000, thread_cpu_ms() - cpu_begin);
  };
  Timing store_list, floor_list;
  std::size_t listed = 0;
  // The two sides take turns run by run, so a slow phase of the machine falls on both. The odd
  // count leaves one middle sample for the median.
  for (int i = 0; i < kListSamples; ++i) {
    timed(store_list, [&] { listed = store->query_contacts_full("").size(); });
    timed(floor_list, [&] { floor.list_contacts_full(); });
  }
  const double list_ms = median(store_list.wall);
  std::printf("reads\n");
  std::printf(
      "  query_contacts_full(\"\")   median %8.2f ms (cpu %.2f ms, min %.2f ms) over %d runs, "
      "%zu contacts  %s\n",
      list_ms, median(store_list.cpu),
      *std::min_element(store_list.wall.begin(), store_list.wall.end()), kListSamples, listed,
      list_ms <= 30 ? "ok" : "MISSED (target <= 30 ms)");
  std::printf("    same SQL, plain sqlite3  median %8.2f ms (cpu %.2f ms)\n",
              median(floor_list.wall), median(floor_list.cpu));

  // Visits contacts in a scattered but repeatable order: 0, 7907, 5814 and so on. Since 7907
  // shares no factor with 10000, no index comes twice within 10000 steps.
  const auto pick = [&](int i) { return static_cast<std::size_t>((i * 7907) % kContacts); };
  std::size_t found = 0;
  // Searches with the national spelling of numbers stored in international form: i = 1 picks
  // contact 7907, stored as "+49 30 2615533", and looks for "030 2615533". The printed hit total
  // shows whether the searches really matched.
  const double search_us = median_micros(kReadSamples / 4, [&](int i) {
    found +=
        store->search_by_phone_number(join("030 ", number_for(static_cast<int>(pick(i))))).size();
  });
  std::printf("  search_by_phone_number    median %8.2f us (%zu hits over %d searches)\n",
              search_us, found, kReadSamples / 4);
  const double get_us = median_micros(
      kReadSamples, [&](int i) { store->get_contact(population.contact_ids[pick(i)]); });
  std::printf("  get_contact               median %8.2f us\n", get_us);
  const double data_us = median_micros(
      kReadSamples, [&](int i) { store->query_data(population.raw_ids[pick(i)], std::nullopt); });
  std::printf("  query_data (3 rows)       median %8.2f us\n", data_us);

  // Can be measured only once per database, because this call assigns the uids that later calls
  // find in place. It has to stay ahead of the warm loop.
  const auto cold_begin = Clock::now();
  const auto [cold_counter, cold_entries] = store->changes_since(0);
  const double cold_ms = micros_since(cold_begin) / 1000;
  std::printf(
      "  changes_since(0) cold     %8.2f ms (%zu entries, every uid assigned now, counter "
      "%lld)\n",
      cold_ms, cold_entries.size(), static_cast<long long>(cold_counter));
  std::vector<double> warm_times;
  for (int i = 0; i < 11; ++i) {
    const auto begin = Clock::now();
    store->changes_since(0);
    warm_times.push_back(micros_since(begin) / 1000);
  }
  std::printf("  changes_since(0) warm     median %8.2f ms over %zu runs\n\n", median(warm_times),
              warm_times.size());

  // Writes: the store against the floor on the same connection.
  std::printf("writes (median us per operation)\n");
  std::printf("  %-20s %10s %10s %8s\n", "operation", "store", "floor", "ratio");

  // The writes come last because they grow the tables the reads were measured on. These 4000 new
  // contacts are not added to population, so the two tests below still work on the original 10000.
  print_write(
      "insert_raw_contact",
      compare(
          [&](int n) { store->insert_raw_contact({.display_name = join("w", std::to_string(n))}); },
          [&](int n) { floor.insert_raw_contact(join("w", std::to_string(n))); }));

  // Operation numbers stay below 10000, so pick gives a different contact each time and each gains
  // one extra phone row at most.
  print_write("add_data", compare(
                              [&](int n) {
                                const auto raw = population.raw_ids[pick(n)];
                                store->add_data(phone_row(raw, number_for(n)));
                              },
                              [&](int n) {
                                const auto raw = population.raw_ids[pick(n)];
                                floor.add_data(raw, join("+49 30 ", number_for(n)),
                                               join("+4930", number_for(n)));
                              }));

  // Each update really changes the stored text. Phone row pick(n) holds number_for(pick(n)), and
  // pick(n) can't equal n + 1, because 7906 * n - 1 is odd and so no multiple of 10000. For n = 0,
  // "+49 30 0000000" becomes "+49 30 0007919".
  print_write("update_data", compare(
                                 [&](int n) {
                                   model::DataPatch patch;
                                   patch.data[0] = model::ColumnPatch<std::string>::set(
                                       join("+49 30 ", number_for(n + 1)));
                                   store->update_data(population.phone_ids[pick(n)], patch);
                                 },
                                 [&](int n) {
                                   floor.update_data(population.phone_ids[pick(n)],
                                                     join("+49 30 ", number_for(n + 1)));
                                 }));
  // A missed target shows only in the printed text; the exit status stays 0.
  return 0;
}
