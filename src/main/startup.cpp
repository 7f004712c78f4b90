#include "main/startup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <cstdio>
#include <utility>
#include <vector>

#include "carddav/report_body.hpp"
#include "db/database_file.hpp"
#include "db/schema.hpp"
#include "db/sync_state.hpp"
#include "main/app_paths.hpp"
#include "main/data_dir_lock.hpp"
#include "main/descriptor_limit.hpp"
#include "main/run_services.hpp"
#include "main/token.hpp"
#include "phone/phone_region.hpp"
#include "platform/crypto.hpp"
#include "platform/error_chain.hpp"
#include "platform/executors.hpp"
#include "platform/logging.hpp"
#include "platform/memory_trim.hpp"
#include "platform/path_text.hpp"
#include "platform/private_dirs.hpp"
#include "platform/termination_signals.hpp"

namespace kinroll {

namespace {

// The runtime directory joins the list only when one was resolved. A failure carries both
// contexts, the outer step and the directory that could not be made.
void ensure_dirs(const AppPaths& paths) {
  platform::with_context("ensuring data/config/runtime dirs", [&] {
    std::vector<std::filesystem::path> dirs{paths.data_dir, paths.config_dir};
    if (paths.runtime_dir) dirs.push_back(*paths.runtime_dir);
    for (const auto& dir : dirs) {
      platform::with_context("creating " + platform::display_path(dir),
                             [&] { platform::create_private_dirs(dir); });
    }
  });
}

struct DatabaseState {
  std::int64_t counter;
  std::string instance_uuid;
};

// The lookup and the possible first write of the uuid happen inside one locked call. A uuid
// already stored is reused, so the database keeps its identity across restarts; a new one is made
// only when none is there.
DatabaseState read_database_state(db::ContactStore& store) {
  return store.locked([](db::Connection& conn) {
    DatabaseState state{db::sync_state::current_counter(conn), {}};
    if (auto existing = db::sync_state::get(conn, "instance_uuid")) {
      state.instance_uuid = std::move(*existing);
    } else {
      state.instance_uuid = platform::uuid_v4();
      db::sync_state::set(conn, "instance_uuid", state.instance_uuid);
    }
    return state;
  });
}

// The threads that write CardDAV answers, one per core of a small machine.
constexpr std::size_t kAnswerThreads = 2;

// Runs the services until they end. Every task, connection and job is gone when this returns
// (with the executors), and `store` is the last reference to the store.
void serve(db::StoreHandle store, std::string token, const AppPaths& paths,
           phone::RegionChoice phone_region, platform::UniqueFd signals) {
  platform::Executors executors(2, 4, kAnswerThreads);
  std::exception_ptr failure;
  boost::asio::co_spawn(executors.main(),
                        run_services(executors, std::move(store), std::move(token), paths,
                                     std::move(phone_region), std::move(signals)),
                        [&](std::exception_ptr error) {
                          failure = error;
                          // What still waits on the main context (the signal reader) ends with it.
                          executors.main().stop();
                        });
  executors.main().run();
  if (failure) std::rethrow_exception(failure);
}

void bootstrap_and_serve() {
  // Before any other thread starts, so that every thread has them blocked.
  auto signals = platform::block_termination_signals();
  raise_descriptor_limit();
  platform::reuse_freed_memory();
  platform::init_crypto();
  carddav::init_xml();
  auto paths = resolve_app_paths();
  ensure_dirs(paths);

  auto log = platform::logger(platform::kLogMain);
  log->info("data dir:    {}", platform::display_path(paths.data_dir));
  log->info("config dir:  {}", platform::display_path(paths.config_dir));
  if (paths.runtime_dir) log->info("runtime dir: {}", platform::display_path(*paths.runtime_dir));

  // Before anything else of the directory is read or written; held until the process ends.
  const auto lock = platform::with_context("locking " + platform::display_path(paths.lock_file),
                                           [&] { return DataDirLock(paths.lock_file); });

  auto store = platform::with_context("opening " + platform::display_path(paths.db_path), [&] {
    auto db = db::open_private_database(paths.db_path);
    // One reader per answer thread: a whole-book answer is read in as many parts side by side.
    std::vector<SQLite::Database> readers;
    for (std::size_t k = 0; k < kAnswerThreads; ++k)
      readers.push_back(db::open_reader(paths.db_path));
    return std::make_shared<db::ContactStore>(std::move(db), std::move(readers));
  });
  const auto region = phone::resolve_region(paths.phone_region_file);
  log->info("phone region: {}", phone::describe(region));
  store->use_phone_region(region.region);
  const auto state = read_database_state(*store);
  log->info("schema ready: change_counter = {}, instance_uuid = {}", state.counter,
            state.instance_uuid);

  auto token =
      platform::with_context("loading token at " + platform::display_path(paths.token_path), [&] {
        // Replaced all the same; what else stood there is worth a look.
        if (const auto reason = foreign_token_file(paths.token_path)) {
          log->warn("Replacing the token file at {}: {}", platform::display_path(paths.token_path),
                    *reason);
        }
        return create_token(paths.token_path);
      });

  serve(store, std::move(token), paths, region, std::move(signals));
  // Nothing writes any more: the log goes into the database, and the database is closed with the
  // last reference.
  try {
    store->truncate_log();
  } catch (const std::exception& error) {
    log->warn("checkpoint of the write-ahead log at shutdown failed: {}", error.what());
  }
}

}  // namespace

int run_daemon() {
  platform::init_logging();
  try {
    bootstrap_and_serve();
  } catch (...) {
    std::fputs(platform::fatal_report(std::current_exception()).c_str(), stderr);
    return 1;
  }
  return 0;
}

}  // namespace kinroll
