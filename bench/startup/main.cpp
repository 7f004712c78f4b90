// Time from exec to the "schema ready" line, on an empty home and on a home whose
// database holds 10,000 raw contacts. Prints the median and spread of each.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "daemon_process.hpp"
#include "db/schema.hpp"
#include "temp_dir.hpp"

using namespace kinroll;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 31;

double start_once(const std::filesystem::path& home) {
  const auto begin = Clock::now();
  testing::ChildProcess daemon(testing::daemon_command(),
                               testing::daemon_environment(home, std::nullopt));
  if (!daemon.wait_for_output("schema ready: ")) {
    std::fprintf(stderr, "daemon did not start: %s\n", daemon.output().c_str());
    std::exit(1);
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
  daemon.kill(SIGKILL);
  daemon.wait_exit();
  return ms;
}

void fill(const std::filesystem::path& home, int contacts) {
  const auto dir = home / "data/quorvel/contacts";
  std::filesystem::create_directories(dir);
  auto db = db::open_database(dir / "contacts.db");
  SQLite::Transaction tx(db);
  SQLite::Statement contact(
      db, "INSERT INTO contacts( display_name, created_at, updated_at ) VALUES( ?1, 1, 1 )");
  SQLite::Statement raw(db,
                        "INSERT INTO raw_contacts( contact_id, display_name, created_at, "
                        "updated_at ) VALUES( ?1, ?2, 1, 1 )");
  SQLite::Statement data(db,
                         "INSERT INTO data( raw_contact_id, mimetype, data1, created_at, "
                         "updated_at ) VALUES( ?1, ?2, ?3, 1, 1 )");
  for (int i = 0; i < contacts; ++i) {
    const std::string name = "Person " + std::to_string(i);
    contact.bind(1, name);
    contact.exec();
    contact.reset();
    raw.bind(1, db.getLastInsertRowid());
    raw.bind(2, name);
    raw.exec();
    raw.reset();
    const auto raw_id = db.getLastInsertRowid();
    for (const char* mime : {"vnd.android.cursor.item/name", "vnd.android.cursor.item/phone_v2",
                             "vnd.android.cursor.item/email_v2"}) {
      data.bind(1, raw_id);
      data.bind(2, mime);
      data.bind(3, name);
      data.exec();
      data.reset();
    }
  }
  db.exec("UPDATE sync_state SET value = '" + std::to_string(contacts) +
          "' WHERE key = 'change_counter'");
  tx.commit();
}

void report(const char* label, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  std::printf("%-34s median %7.2f ms   min %7.2f ms   max %7.2f ms   (%zu runs)\n", label,
              samples[samples.size() / 2], samples.front(), samples.back(), samples.size());
}

}  // namespace

int main() {
  std::vector<double> empty;
  for (int i = 0; i < kRuns; ++i) {
    testing::TempDir home;
    empty.push_back(start_once(home.path()));
  }
  testing::TempDir full;
  fill(full.path(), 10000);
  start_once(full.path());  // first start creates the token
  std::vector<double> filled;
  for (int i = 0; i < kRuns; ++i) filled.push_back(start_once(full.path()));

  std::printf("startup: exec to \"schema ready\" (target: median under 30 ms)\n");
  report("empty home", empty);
  report("10,000 raw contacts", filled);
  return 0;
}
