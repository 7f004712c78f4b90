/*
 * Runs the daemon as a child process on temporary homes and checks how start-up ends or what state
 * it reports. The failure tests prepare a home or an environment, wait for exit status 1 and
 * compare the report from "Error: " on, then look at what is left on disk. The state tests kill a
 * daemon that has got past its database step and compare the schema lines of separate starts. Root
 * is not held back by file modes, so some cases switch to another uid through setpriv when the
 * tests run as root.
 */
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "daemon_process.hpp"
#include "db/schema.hpp"
#include "db/sync_state.hpp"
#include "temp_dir.hpp"

namespace kinroll::testing {
namespace {

// Each case prepares a home that start-up cannot use and expects the exact fatal report.
class StartupFailureTest : public ::testing::Test {
 protected:
  std::filesystem::path data_dir() const { return home_.path() / "data/quorvel/contacts"; }
  std::filesystem::path config_dir() const { return home_.path() / "config/quorvel/contacts"; }

  // Runs the daemon to its end and returns what it printed; expects status 1.
  std::string run_failing(std::vector<std::string> argv = daemon_command(),
                          std::optional<Environment> environment = std::nullopt) {
    ChildProcess daemon(std::move(argv),
                        environment.value_or(daemon_environment(home_.path(), std::nullopt)));
    // Waiting comes first: the output is complete only when the daemon has ended.
    const auto status = daemon.wait_exit();
    EXPECT_EQ(status, 1) << daemon.output();
    const auto& out = daemon.output();
    // Cuts off the log lines before the report, so callers can compare the rest exactly. If there
    // is no report, the whole output is returned and appears in the failed comparison.
    const auto error = out.find("Error: ");
    return error == std::string::npos ? out : out.substr(error);
  }

  // Outside root, the daemon as it is. As root, the daemon as a user without other
  // privileges, owning the home.
  static constexpr uid_t kUser = 54321;
  // Call this after the home has been filled: it changes the owner of the entries that exist at
  // that moment, and anything root adds later stays root's.
  std::vector<std::string> unprivileged_command() {
    auto argv = daemon_command();
    if (geteuid() != 0) return argv;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
      // lchown changes a symbolic link itself and not the file it points to.
      EXPECT_EQ(lchown(entry.path().c_str(), kUser, kUser), 0) << entry.path();
    }
    // The iterator yields what is inside the home but not the home directory itself.
    EXPECT_EQ(chown(home_.path().c_str(), kUser, kUser), 0);
    // The ids written here must stay equal to kUser. "--" ends setpriv's own options, so what
    // follows is the daemon's command.
    argv.insert(argv.begin(),
                {"/usr/bin/setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", "--"});
    return argv;
  }

  TempDir home_;
};

TEST_F(StartupFailureTest, DataHomeThatIsAFile) {
  // The daemon needs a directory at this path, so creating data/quorvel/contacts below it fails
  // with "Not a directory".
  write_file(home_.path() / "data", "not a directory");
  EXPECT_EQ(run_failing(),
            "Error: ensuring data/config/runtime dirs\n\nCaused by:\n    0: creating " +
                data_dir().string() + "\n    1: Not a directory\n");
  EXPECT_EQ(read_file(home_.path() / "data"), "not a directory");
}

TEST_F(StartupFailureTest, DatabaseFileThatIsNotSqlite) {
  // Filled with 'x', the file lacks the header of an SQLite database. An empty file would not do,
  // as SQLite takes that for a new database.
  const std::string garbage(8192, 'x');
  write_file(data_dir() / "contacts.db", garbage);
  EXPECT_EQ(run_failing(), "Error: opening " + (data_dir() / "contacts.db").string() +
                               "\n\nCaused by:\n    file is not a database\n");
  EXPECT_EQ(read_file(data_dir() / "contacts.db"), garbage);
}

TEST_F(StartupFailureTest, CorruptSchemaVersionKeepsCommittedMigrations) {
  std::filesystem::create_directories(data_dir());
  {
    auto db = db::open_database(data_dir() / "contacts.db");
    // 'three' is no version number. The expected report shows what follows: the contacts table is
    // created once more and SQLite refuses. The inner block closes this connection before the
    // daemon starts.
    db.exec("UPDATE sync_state SET value = 'three' WHERE key = 'schema_version'");
  }
  EXPECT_EQ(run_failing(), "Error: opening " + (data_dir() / "contacts.db").string() +
                               "\n\nCaused by:\n    table contacts already exists\n");
  SQLite::Database db((data_dir() / "contacts.db").string());
  EXPECT_EQ(db.execAndGet("SELECT value FROM sync_state WHERE key = 'schema_version'").getString(),
            "three");
  EXPECT_TRUE(db.tableExists("change_log"));
}

TEST_F(StartupFailureTest, TokenPathThatIsADirectory) {
  // Creates token itself as a directory with something in it. The daemon writes a temporary file
  // and renames it to token, and a file cannot be renamed over a directory.
  std::filesystem::create_directories(config_dir() / "token/keep");
  EXPECT_EQ(run_failing(), "Error: loading token at " + (config_dir() / "token").string() +
                               "\n\nCaused by:\n    0: renaming " +
                               (config_dir() / "token.token.tmp").string() + " -> " +
                               (config_dir() / "token").string() + "\n    1: Is a directory\n");
  EXPECT_TRUE(std::filesystem::is_directory(config_dir() / "token/keep"));
}

TEST_F(StartupFailureTest, NoHomeAnywhereFailsBeforeTouchingTheFilesystem) {
  // A user without a password-database entry and without HOME has no base directories.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as a user unknown to the system";
  auto env = daemon_environment(home_.path(), std::nullopt);
  // Takes away the sources of a base directory that the environment offers; the uid used below has
  // no password entry to supply a home instead.
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) env.erase(name);
  auto argv = daemon_command();
  argv.insert(argv.begin(),
              {"/usr/bin/setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", "--"});
  EXPECT_EQ(run_failing(argv, env),
            "Error: resolving XDG paths\n\nCaused by:\n    no XDG base dirs available\n");
  // Nothing was prepared in the home, so any entry found here would have been made by the daemon.
  EXPECT_TRUE(std::filesystem::is_empty(home_.path()));
}

TEST_F(StartupFailureTest, PathsInTheChainAndTheLogAreShownAsUtf8) {
  // Directory names are bytes; the ones here are not UTF-8.
  auto env = daemon_environment(home_.path(), std::nullopt);
  // The byte ff cannot occur in UTF-8. The byte c3 in the next name opens a two-byte sequence, but
  // "(" cannot continue it.
  const auto data_home = home_.path() / "data\xff";
  const auto config_home = home_.path() / "config\xc3(";
  env["XDG_DATA_HOME"] = data_home.string();
  env["XDG_CONFIG_HOME"] = config_home.string();
  // Makes start-up fail at the token, after the data directory has been logged, so one run shows a
  // path in the log and in the chain.
  std::filesystem::create_directories(config_home / "quorvel/contacts/token/keep");
  // ef bf bd is U+FFFD, the replacement character. Just the bad byte is replaced: "config", c3,
  // "(" is shown as "config", U+FFFD, "(".
  const std::string data_shown = (home_.path() / "data\xef\xbf\xbd/quorvel/contacts").string();
  const std::string config_shown = (home_.path() / "config\xef\xbf\xbd(/quorvel/contacts").string();

  ChildProcess daemon(daemon_command(), env);
  EXPECT_EQ(daemon.wait_exit(), 1);
  const auto& out = daemon.output();
  EXPECT_NE(out.find(" info kinroll: data dir:    " + data_shown + "\n"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.find("Error: ")), "Error: loading token at " + config_shown +
                                                 "/token\n\nCaused by:\n    0: renaming " +
                                                 config_shown + "/token.token.tmp -> " +
                                                 config_shown + "/token\n    1: Is a directory\n");
}

// Outside root, mode 0444 is enough for SQLite to fall back to reading only. Root writes
// whatever the mode says, so as root the daemon runs as a user without other privileges.
class ReadOnlyDatabaseTest : public StartupFailureTest,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(ReadOnlyDatabaseTest, EndsStartUpWithTheReadOnlyError) {
  const auto db_path = data_dir() / "contacts.db";
  std::filesystem::create_directories(data_dir());
  // The returned database is a temporary, closed at the end of this statement, so the file is
  // complete before its mode changes.
  if (std::string(GetParam()) == "Migrated") db::open_database(db_path);
  if (std::string(GetParam()) == "Empty") write_file(db_path, "");
  // Must follow the writing of the file. Mode 0444 denies writing to the owner as well, so it
  // still holds when unprivileged_command gives the file to kUser.
  ASSERT_EQ(chmod(db_path.c_str(), 0444), 0);
  const auto before = read_file(db_path);

  // Both files give the same report: the migrated one also has to be written to during start-up,
  // not just the empty one.
  EXPECT_EQ(run_failing(unprivileged_command()),
            "Error: opening " + db_path.string() +
                "\n\nCaused by:\n    attempt to write a readonly database\n");
  EXPECT_EQ(read_file(db_path), before);
}

INSTANTIATE_TEST_SUITE_P(Databases, ReadOnlyDatabaseTest, ::testing::Values("Migrated", "Empty"),
                         [](const auto& test_case) { return std::string(test_case.param); });

TEST_F(StartupFailureTest, ATokenFilePlantedByAnotherUserIsReplacedWithAWarning) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a file as another user";
  const auto token_path = config_dir() / "token";
  write_file(token_path, "planted-token\n");
  ASSERT_EQ(chmod(token_path.c_str(), 0644), 0);
  const auto argv = unprivileged_command();
  // Must come after unprivileged_command, which gives the token to kUser with everything else. Now
  // the file belongs to 54322, the uid the warning names, while its directory still belongs to the
  // daemon's user.
  ASSERT_EQ(lchown(token_path.c_str(), kUser + 1, kUser + 1), 0);

  // Without a session bus start-up ends after the token.
  ChildProcess daemon(argv, daemon_environment(home_.path(), std::nullopt));
  EXPECT_EQ(daemon.wait_exit(), 1);
  EXPECT_NE(daemon.output().find(" warning kinroll: Replacing the token file at " +
                                 token_path.string() + ": it is owned by uid 54322\n"),
            std::string::npos)
      << daemon.output();
  const auto token = read_file(token_path);
  EXPECT_EQ(token.size(), 44u);
  EXPECT_NE(token, "planted-token\n");
  EXPECT_EQ(file_mode(token_path), 0600u);
  struct stat st {};
  ASSERT_EQ(lstat(token_path.c_str(), &st), 0);
  // A process without privileges cannot change a file's owner, so kUser here means that a new file
  // took the place of the planted one and was not written into it.
  EXPECT_EQ(st.st_uid, kUser);
}

class StartupStateTest : public StartupFailureTest {
 protected:
  // Starts the daemon, waits for the schema line, kills it and returns that line.
  std::string schema_line(const Environment& env) {
    ChildProcess daemon(daemon_command(), env);
    EXPECT_TRUE(daemon.wait_for_output("instance_uuid = ")) << daemon.output();
    EXPECT_TRUE(daemon.wait_for_output("\n", std::chrono::seconds(1)));
    // The token follows the schema line; let start-up get that far before ending it.
    for (int i = 0; i < 500 && !std::filesystem::exists(config_dir() / "token"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Ends the daemon without an orderly shutdown, so the next start works with the files as they
    // were at that moment.
    daemon.kill(SIGKILL);
    daemon.wait_exit();
    const auto& out = daemon.output();
    // Drops what the logger puts in front and the line's end, leaving text that can be compared
    // between two starts.
    const auto start = out.find("schema ready: ");
    return out.substr(start, out.find('\n', start) - start);
  }
};

TEST_F(StartupStateTest, SecondStartLogsTheSameInstanceAndTheCurrentCounter) {
  auto env = daemon_environment(home_.path(), std::nullopt);
  // Without this variable the daemon must do without a runtime directory; the check further down
  // finds none in the home.
  env.erase("XDG_RUNTIME_DIR");
  const auto first = schema_line(env);
  ASSERT_EQ(first.find("schema ready: change_counter = 0, instance_uuid = "), 0u) << first;
  // The id is the last word of the line, so it starts after the last space.
  const auto uuid = first.substr(first.rfind(' ') + 1);
  {
    db::Connection conn(db::open_database(data_dir() / "contacts.db"));
    // Ten recorded changes take the counter from 0 to 10, the number the second start must report.
    // The block closes the connection before that start.
    for (int i = 0; i < 10; ++i) db::sync_state::record_change(conn, 1, db::ChangeLogKind::Put);
  }
  EXPECT_EQ(schema_line(env), "schema ready: change_counter = 10, instance_uuid = " + uuid);
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "runtime"));
  const auto token = read_file(config_dir() / "token");
  EXPECT_EQ(token.size(), 44u);
  EXPECT_EQ(file_mode(config_dir() / "token"), 0600u);
}

TEST_F(StartupStateTest, StoredInstanceIdIsUsedAsItIs) {
  std::filesystem::create_directories(data_dir());
  {
    db::Connection conn(db::open_database(data_dir() / "contacts.db"));
    // "x" is not a UUID, so the line below shows that a stored value is neither checked for its
    // form nor replaced by a new one.
    db::sync_state::set(conn, "instance_uuid", "x");
  }
  EXPECT_EQ(schema_line(daemon_environment(home_.path(), std::nullopt)),
            "schema ready: change_counter = 0, instance_uuid = x");
}

}  // namespace
}  // namespace kinroll::testing
