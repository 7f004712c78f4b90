// One ApplyBatch call of 10,000 insert_raw operations, each followed by three add_data
// operations (name, phone, e-mail) that refer back to it, sent to the daemon on a private bus
// with a fresh home. Its wall time is compared with a floor: the same rows written by this
// process with plain prepared sqlite3 statements in one transaction, into a fresh database
// with the same schema and connection settings. The daemon's peak resident memory is taken
// over the call alone (its high-water mark is reset just before).
//
// Both are run a few times, alternating, each on fresh files; the medians are compared. The
// daemon's rows are checked against the floor's, so the two did the same work.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_figures.hpp"
#include "db/schema.hpp"
#include "platform/clock.hpp"
#include "service_fixture.hpp"
#include "temp_dir.hpp"

using namespace kinroll;
using kinroll::testing::load_average;
using kinroll::testing::median;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kContacts = 10000;
constexpr int kTrials = 3;

constexpr const char* kNameMime = "vnd.android.cursor.item/name";
constexpr const char* kPhoneMime = "vnd.android.cursor.item/phone_v2";
constexpr const char* kEmailMime = "vnd.android.cursor.item/email_v2";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_batch: %s\n", what.c_str());
  std::exit(1);
}

// A "VmHWM"-style field of the process's status, in MiB.
double status_mib(pid_t pid, const std::string& field) {
  const auto mib = kinroll::testing::process_status_mib(pid, field);
  if (!mib) fail("no " + field + " for process " + std::to_string(pid));
  return *mib;
}

double millis(Clock::duration elapsed) {
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

// Starts a new high-water mark for the process's resident memory.
void reset_peak(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5";
  clear.flush();
  if (!clear) fail("cannot reset the peak resident memory of process " + std::to_string(pid));
}

struct Person {
  std::string given, family, display, number, normalized, email;
};

std::vector<Person> people() {
  static constexpr const char* kGiven[] = {"anna",  "Ben",  "carla", "David", "Eva", "finn",
                                           "Greta", "hugo", "Ida",   "Jonas", "kim", "Lena"};
  static constexpr const char* kFamily[] = {"Becker",  "fischer", "Hoffmann", "koch",  "Meyer",
                                            "Richter", "schmidt", "Wagner",   "Weber", "wolf"};
  std::vector<Person> all;
  all.reserve(kContacts);
  for (int i = 0; i < kContacts; ++i) {
    Person person;
    person.given = kGiven[(i * 7) % 12];
    person.family = kFamily[(i * 13) % 10];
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

// Everything the batch wrote but the clock readings, as one text to compare.
std::string content_of(SQLite::Database& db) {
  static constexpr const char* kQueries[] = {
      "SELECT _id, display_name, photo_id, times_contacted, starred FROM contacts ORDER BY _id",
      "SELECT _id, contact_id, account_name, account_type, display_name, deleted, dirty, "
      "version, sourceid FROM raw_contacts ORDER BY _id",
      "SELECT _id, raw_contact_id, mimetype, data1, data2, data3, data4, data5, data15, "
      "is_primary, is_super_primary, data_version FROM data ORDER BY _id",
      "SELECT counter, raw_contact_id, change_kind FROM change_log ORDER BY _id",
      "SELECT value FROM sync_state WHERE key = 'change_counter'",
  };
  std::string text;
  for (const char* sql : kQueries) {
    SQLite::Statement query(db, sql);
    while (query.executeStep()) {
      for (int i = 0; i < query.getColumnCount(); ++i) {
        const auto column = query.getColumn(i);
        text += column.isNull() ? "NULL" : column.getString();
        text += '|';
      }
      text += '\n';
    }
    text += "--\n";
  }
  return text;
}

// ---- the daemon ----

void entry(platform::MessageWriter& writer, const char* key, const std::string& value) {
  writer.open_dict_entry("sv").append(key).append_variant("s", value).close();
}

void entry(platform::MessageWriter& writer, const char* key, std::int32_t value) {
  writer.open_dict_entry("sv").append(key).append_variant("i", value).close();
}

void write_ops(platform::MessageWriter& writer, const std::vector<Person>& all) {
  writer.open_array("(ssa{sv})");
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& person = all[i];
    const std::string target = "@" + std::to_string(i);
    writer.open_struct("ssa{sv}").append("insert_raw").append("").open_array("{sv}");
    entry(writer, "display_name", person.display);
    writer.close().close();

    writer.open_struct("ssa{sv}").append("add_data").append(target).open_array("{sv}");
    entry(writer, "mimetype", std::string(kNameMime));
    entry(writer, "display_name", person.display);
    entry(writer, "given_name", person.given);
    entry(writer, "family_name", person.family);
    writer.close().close();

    writer.open_struct("ssa{sv}").append("add_data").append(target).open_array("{sv}");
    entry(writer, "mimetype", std::string(kPhoneMime));
    entry(writer, "number", person.number);
    entry(writer, "type", std::int32_t{2});
    entry(writer, "normalized_number", person.normalized);
    writer.close().close();

    writer.open_struct("ssa{sv}").append("add_data").append(target).open_array("{sv}");
    entry(writer, "mimetype", std::string(kEmailMime));
    entry(writer, "address", person.email);
    entry(writer, "type", std::int32_t{1});
    writer.close().close();
  }
  writer.close();
}

std::size_t count_results(const kinroll::testing::BusClient::Reply& reply) {
  platform::MessageReader reader(reply.message.get());
  if (!reader.enter_array("(sa{sv})")) fail("ApplyBatch replied without results");
  std::size_t count = 0;
  while (reader.enter_struct("sa{sv}")) {
    if (reader.read_string() != "id") fail("an operation did not create a row");
    reader.skip();
    reader.exit();
    ++count;
  }
  return count;
}

struct DaemonTrial {
  double call_ms = 0;
  double peak_mib = 0;    // VmHWM over the call
  double before_mib = 0;  // VmRSS just before
  double after_mib = 0;   // VmRSS just after
  std::string rows;       // the content written, see content_of()
};

DaemonTrial run_daemon(const std::vector<Person>& all) {
  kinroll::testing::ServiceHarness harness;
  const pid_t daemon = harness.daemon().pid();
  const auto call = harness.new_call(
      "ApplyBatch", [&](platform::MessageWriter& writer) { write_ops(writer, all); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  DaemonTrial trial;
  trial.before_mib = status_mib(daemon, "VmRSS");
  reset_peak(daemon);
  const auto begin = Clock::now();
  const auto reply = harness.client().call(call, std::chrono::minutes(10));
  trial.call_ms = millis(Clock::now() - begin);
  trial.peak_mib = status_mib(daemon, "VmHWM");
  trial.after_mib = status_mib(daemon, "VmRSS");

  if (!reply.ok()) fail("ApplyBatch failed: " + reply.error_name + ": " + reply.error_message);
  if (count_results(reply) != 4 * all.size()) fail("ApplyBatch returned too few results");
  trial.rows = content_of(*harness.open_db());
  return trial;
}

// ---- the floor ----

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using RawStatement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

RawStatement prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
      SQLITE_OK) {
    fail(std::string("prepare: ") + sqlite3_errmsg(db));
  }
  return RawStatement(statement);
}

void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail(std::string(sql) + ": " + sqlite3_errmsg(db));
  }
}

// The text must outlive the statement's use of it.
void bind_text(sqlite3_stmt* statement, int index, std::string_view text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// Steps to the end and resets; bindings stay for the next use.
void run(sqlite3* db, sqlite3_stmt* statement) {
  int result = SQLITE_ROW;
  while (result == SQLITE_ROW) result = sqlite3_step(statement);
  if (result != SQLITE_DONE) fail(std::string("step: ") + sqlite3_errmsg(db));
  sqlite3_reset(statement);
}

// The final rows, each written once: the raw contact already carries the version that three
// added data rows give it.
void write_floor(sqlite3* db, const std::vector<Person>& all) {
  const std::int64_t now = platform::now_millis();
  exec(db, "BEGIN DEFERRED");
  auto insert_contact = prepare(
      db, "INSERT INTO contacts( display_name, created_at, updated_at ) VALUES( ?1, ?2, ?2 )");
  auto insert_raw = prepare(
      db,
      "INSERT INTO raw_contacts( contact_id, account_type, display_name, version, created_at, "
      "updated_at ) VALUES( ?1, 'org.quorvel.local', ?2, 4, ?3, ?3 )");
  auto insert_data =
      prepare(db,
              "INSERT INTO data( raw_contact_id, mimetype, data1, data2, data3, "
              "data4, created_at, updated_at ) VALUES( ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7 )");
  auto bump = prepare(db,
                      "UPDATE sync_state SET value = CAST( CAST( value AS INTEGER ) + 1 AS TEXT ) "
                      "WHERE key = 'change_counter' RETURNING value");
  auto insert_log = prepare(db,
                            "INSERT INTO change_log( counter, raw_contact_id, change_kind, "
                            "happened_at ) VALUES( ?1, ?2, 'put', ?3 )");
  sqlite3_bind_int64(insert_contact.get(), 2, now);
  sqlite3_bind_int64(insert_raw.get(), 3, now);
  sqlite3_bind_int64(insert_data.get(), 7, now);

  std::vector<std::int64_t> raw_ids;
  raw_ids.reserve(all.size());
  for (const auto& person : all) {
    bind_text(insert_contact.get(), 1, person.display);
    run(db, insert_contact.get());
    sqlite3_bind_int64(insert_raw.get(), 1, sqlite3_last_insert_rowid(db));
    bind_text(insert_raw.get(), 2, person.display);
    run(db, insert_raw.get());
    const auto raw_id = sqlite3_last_insert_rowid(db);
    raw_ids.push_back(raw_id);

    sqlite3_stmt* data = insert_data.get();
    sqlite3_bind_int64(data, 1, raw_id);
    bind_text(data, 2, kNameMime);
    bind_text(data, 3, person.display);
    bind_text(data, 4, person.given);
    bind_text(data, 5, person.family);
    sqlite3_bind_null(data, 6);
    run(db, data);
    bind_text(data, 2, kPhoneMime);
    bind_text(data, 3, person.number);
    bind_text(data, 4, "2");
    sqlite3_bind_null(data, 5);
    bind_text(data, 6, person.normalized);
    run(db, data);
    bind_text(data, 2, kEmailMime);
    bind_text(data, 3, person.email);
    bind_text(data, 4, "1");
    sqlite3_bind_null(data, 5);
    sqlite3_bind_null(data, 6);
    run(db, data);
  }

  if (sqlite3_step(bump.get()) != SQLITE_ROW) fail("counter bump returned nothing");
  const auto counter = sqlite3_column_int64(bump.get(), 0);
  run(db, bump.get());
  sqlite3_bind_int64(insert_log.get(), 1, counter);
  sqlite3_bind_int64(insert_log.get(), 3, platform::now_millis());
  for (const auto raw_id : raw_ids) {
    sqlite3_bind_int64(insert_log.get(), 2, raw_id);
    run(db, insert_log.get());
  }
  exec(db, "COMMIT");
}

struct FloorTrial {
  double write_ms = 0;
  std::string rows;
};

FloorTrial run_floor(const std::vector<Person>& all) {
  kinroll::testing::TempDir dir;
  auto db = db::open_database(dir.path() / "contacts.db");
  FloorTrial trial;
  const auto begin = Clock::now();
  write_floor(db.getHandle(), all);
  trial.write_ms = millis(Clock::now() - begin);
  trial.rows = content_of(db);
  return trial;
}

// Stops the run when the two wrote different rows, naming the first difference.
void require_same_rows(const std::string& daemon_rows, const std::string& floor_rows) {
  if (daemon_rows == floor_rows) return;
  const auto at =
      std::mismatch(daemon_rows.begin(), daemon_rows.end(), floor_rows.begin(), floor_rows.end())
          .first;
  const auto line_start =
      daemon_rows.rfind('\n', static_cast<std::size_t>(at - daemon_rows.begin()));
  const auto from = line_start == std::string::npos ? 0 : line_start + 1;
  fail("the daemon's rows differ from the floor's, first at:\n  daemon " +
       daemon_rows.substr(from, daemon_rows.find('\n', from) - from) + "\n  floor  " +
       floor_rows.substr(from, floor_rows.find('\n', from) - from));
}

}  // namespace

int main() {
  std::printf("bench_batch: %u CPUs online, load average %s\n",
              static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN)), load_average().c_str());
  std::fflush(stdout);
  const auto all = people();

  std::vector<double> call_ms, floor_ms, peaks;
  for (int trial = 0; trial < kTrials; ++trial) {
    auto floor = run_floor(all);
    auto daemon = run_daemon(all);
    std::printf(
        "  trial %d: ApplyBatch %8.1f ms   floor %8.1f ms   daemon RSS %.1f -> peak %.1f "
        "-> %.1f MiB\n",
        trial + 1, daemon.call_ms, floor.write_ms, daemon.before_mib, daemon.peak_mib,
        daemon.after_mib);
    std::fflush(stdout);
    call_ms.push_back(daemon.call_ms);
    floor_ms.push_back(floor.write_ms);
    peaks.push_back(daemon.peak_mib);
    require_same_rows(daemon.rows, floor.rows);
  }

  const double call = median(call_ms);
  const double floor = median(floor_ms);
  std::printf("ApplyBatch: %d x (insert_raw + 3 add_data) = %d operations, median of %d\n",
              kContacts, 4 * kContacts, kTrials);
  std::printf("  wall time of the call   %8.1f ms\n", call);
  std::printf("  floor (same rows)       %8.1f ms\n", floor);
  std::printf("  ratio to floor          %8.2f      (target <= 2)\n", call / floor);
  std::printf("  daemon peak RSS         %8.1f MiB  (highest of %d calls; target <= 100 MB)\n",
              *std::max_element(peaks.begin(), peaks.end()), kTrials);
  std::printf("  rows match the floor's  yes\n");
  std::printf("load average at the end %s\n", load_average().c_str());
  return 0;
}
