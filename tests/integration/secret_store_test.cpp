// store_token run in-process on a private bus against a fake Secret Service.
#include "secret/secret_store.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <csignal>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "bus_client.hpp"
#include "carddav_fixture.hpp"
#include "daemon_process.hpp"
#include "fake_secret_service.hpp"
#include "platform/bus_connection.hpp"
#include "platform/bus_open.hpp"
#include "platform/error_chain.hpp"
#include "platform/executors.hpp"
#include "platform/logging.hpp"
#include "private_bus.hpp"
#include "temp_dir.hpp"

namespace kinroll::testing {
namespace {

namespace asio = boost::asio;
using platform::BusConnection;

// Shaped like the daemon's tokens, and found nowhere else.
constexpr const char* kToken = "Tq3vX9aLw0sNf2Rk8YbCzU4eHj6mPd1GiO5tVx7KqWA";
// The success record's text without its level; records_of puts the level in front, so tests
// compare with "info " plus this. The schema name is written out here, not taken from
// kTokenSchema, so a change of that constant makes the tests fail.
constexpr const char* kStored =
    "Secret Service: stored token under \"org.gnome.Evolution.Data.Source\"";

// The order matters within a test: SetUp saves the levels in this order and TearDown pairs them up
// again by index. A logger missing from this list is neither captured nor searched for the token.
constexpr const char* kTargets[] = {platform::kLogMain,          platform::kLogCardDav,
                                    platform::kLogCardDavServer, platform::kLogEdsPush,
                                    platform::kLogEdsRegister,   platform::kLogSecret};

struct LogRecord {
  // Owned strings, because a record is read long after the call that logged it has returned.
  std::string target;
  spdlog::level::level_enum level;
  std::string text;
};

// Keeps every record of every target, beside the process's stderr sink.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Takes the mutex that base_sink holds while it calls sink_it_, so a test may read while other
  // threads log. The result is a copy, so the caller walks it without the lock.
  std::vector<LogRecord> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 protected:
  // base_sink calls this with mutex_ already held. Locking it here again would deadlock, as
  // std::mutex is not recursive.
  void sink_it_(const spdlog::details::log_msg& message) override {
    // The name and payload in a log_msg are views into memory of the logging call, without a
    // terminating zero. They are copied by pointer and length.
    records_.push_back({std::string(message.logger_name.data(), message.logger_name.size()),
                        message.level,
                        std::string(message.payload.data(), message.payload.size())});
  }
  // base_sink requires this override, but records go straight into the vector, so there is nothing
  // to flush.
  void flush_() override {}

 private:
  std::vector<LogRecord> records_;
};

// Installed once, before any test of this file starts a thread that logs.
CaptureSink& capture_sink() {
  // The initialiser runs once per process, on the first call. Attaching the sink again for each
  // test would store every message several times and break the tests that compare exact lists of
  // records.
  static const auto sink = [] {
    platform::init_logging();
    auto capture = std::make_shared<CaptureSink>();
    // A logger's sinks() is a plain vector that logging threads walk without a lock. It may be
    // changed only while no other thread logs, hence the early installation.
    for (const char* target : kTargets) platform::logger(target)->sinks().push_back(capture);
    return capture;
  }();
  // The static shared_ptr keeps the sink alive until the process ends, so the reference stays
  // valid for each fixture.
  return *sink;
}

// Gives each test its own bus and executors, while the captured log is shared by the whole
// process. A test starts its fake on bus_, calls connect and then store, and afterwards compares
// what the fake and the sink recorded.
class SecretStoreTest : public ::testing::Test {
 protected:
  // log_ is the first member, so the sink is in place before executors_ is constructed.
  SecretStoreTest() : log_(capture_sink()) {}

  void SetUp() override {
    // The sink outlives the tests, so without this a test would also find the records of the ones
    // before it.
    log_.clear();
    // Debug and trace records too: the token must be in none of them.
    for (const char* target : kTargets) {
      auto logger = platform::logger(target);
      // Saved before the level is changed, one entry per logger in the order of kTargets.
      levels_.push_back(logger->level());
      logger->set_level(spdlog::level::trace);
    }
  }
  void TearDown() override {
    // levels_[i] belongs to kTargets[i]. The loggers are shared by the process, so trace level
    // would otherwise stay on for later tests.
    for (std::size_t i = 0; i < levels_.size(); ++i) {
      platform::logger(kTargets[i])->set_level(levels_[i]);
    }
  }

  // Takes the bus as a parameter because one test connects to a bus of its own, which it destroys,
  // and not to bus_.
  std::shared_ptr<BusConnection> connect(const PrivateBus& bus) {
    auto connection = BusConnection::create(executors_.shared().get_executor(),
                                            platform::open_bus_at(bus.address()));
    connection->start();
    return connection;
  }

  // Runs store_token on the connection's strand; the error chain on one line, "" on success.
  static std::string store(BusConnection& connection, std::string schema,
                           std::map<std::string, std::string> attributes) {
    // run_on hands back the string the coroutine returns, so this frame is still there while the
    // coroutine uses the arguments it captured by reference.
    return run_on(connection.strand(), [&]() -> asio::awaitable<std::string> {
      // The failure is turned into text inside the coroutine. A test can then compare one string
      // for either outcome and needs no exception handling of its own.
      std::exception_ptr failure;
      try {
        auto storing =
            secret::store_token(connection, schema, attributes, secret::kTokenLabel, kToken);
        // An asio awaitable can be moved but not copied, so awaiting a named one needs the
        // std::move.
        co_await std::move(storing);
      } catch (...) {
        failure = std::current_exception();
      }
      // A null exception_ptr means that nothing was thrown, and gives the empty string.
      co_return failure ? platform::chain_one_line(failure) : std::string();
    });
  }
  // With the values the daemon uses.
  static std::string store(BusConnection& connection) {
    return store(connection, secret::kTokenSchema, secret::token_attributes());
  }

  // The records of `target`, as "level text".
  std::vector<std::string> records_of(const char* target) {
    // The result keeps the order of logging. Comparing the whole vector therefore also catches a
    // surplus, missing or repeated record.
    std::vector<std::string> found;
    for (const auto& record : log_.records()) {
      // Compares the text, since target is a std::string. An info record "x" of this target is
      // returned as "info x".
      if (record.target == target) {
        found.push_back(std::string(spdlog::level::to_string_view(record.level).data()) + " " +
                        record.text);
      }
    }
    return found;
  }
  // Looks through the records of every captured logger, not just the secret one. It searches for a
  // substring, so a token inside a longer message is found too.
  void expect_token_not_logged() {
    for (const auto& record : log_.records()) {
      EXPECT_EQ(record.text.find(kToken), std::string::npos)
          << record.target << ": " << record.text;
    }
  }

  // Refers to the process-wide sink; the fixture does not own it.
  CaptureSink& log_;
  std::vector<spdlog::level::level_enum> levels_;
  PrivateBus bus_;
  // Declared after bus_ and so destroyed before it: the executors are gone by the time the bus is
  // taken down.
  platform::Executors executors_{1, 1};
};

// Returns the first property of that name, or nullptr if there is none. The pointer leads into
// `call`, so it is valid only as long as the caller's record is.
const FakeSecretService::Property* find_property(const FakeSecretService::CreateItemCall& call,
                                                 const std::string& name) {
  for (const auto& property : call.properties) {
    if (property.name == name) return &property;
  }
  return nullptr;
}

// Checks the whole exchange on the bus, argument by argument. The connection and the fake are both
// on bus_, and store has returned before the record is read.
TEST_F(SecretStoreTest, TokenIsStoredInTheDefaultCollectionWithExactlyTheSpecifiedCalls) {
  FakeSecretService fake(bus_.address());
  auto connection = connect(bus_);

  EXPECT_EQ(store(*connection), "");

  const auto record = fake.record();
  // The full list in order: a repeated call, an additional one or a changed order fails here.
  EXPECT_EQ(record.members, (std::vector<std::string>{"OpenSession", "ReadAlias", "CreateItem"}));

  // ASSERT, as the element is read next; with an empty vector the test has to stop at this point.
  ASSERT_EQ(record.open_session.size(), 1u);
  const auto& open = record.open_session[0];
  // A string and a variant: the algorithm's name and its input. The "plain" algorithm needs no
  // input, so the variant holds an empty string.
  EXPECT_EQ(open.signature, "sv");
  EXPECT_EQ(open.algorithm, "plain");
  EXPECT_EQ(open.input_signature, "s");
  EXPECT_EQ(open.input_text, "");

  ASSERT_EQ(record.read_alias.size(), 1u);
  EXPECT_EQ(record.read_alias[0].signature, "s");
  EXPECT_EQ(record.read_alias[0].name, "default");

  ASSERT_EQ(record.create_item.size(), 1u);
  const auto& item = record.create_item[0];
  EXPECT_EQ(item.path, FakeSecretService::kCollectionPath);
  // In order: the dictionary of properties, the secret as a struct of session path, parameters,
  // value and content type, and the replace flag. The checks below go through these parts one by
  // one.
  EXPECT_EQ(item.signature, "a{sv}(oayays)b");
  // With the count fixed at two and both names looked up below, no third property can slip in.
  ASSERT_EQ(item.properties.size(), 2u);
  const auto* label = find_property(item, "org.freedesktop.Secret.Item.Label");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->signature, "s");
  EXPECT_EQ(label->text, "Quorvel Contacts password");
  const auto* attributes = find_property(item, "org.freedesktop.Secret.Item.Attributes");
  ASSERT_NE(attributes, nullptr);
  EXPECT_EQ(attributes->signature, "a{ss}");
  EXPECT_EQ(attributes->entries, (std::map<std::string, std::string>{
                                     {"e-source-uid", "quorvel-contacts-collection"},
                                     {"xdg:schema", "org.gnome.Evolution.Data.Source"}}));
  // The secret has to name the session that this connection opened, so the two recorded paths must
  // agree.
  EXPECT_EQ(item.session, open.session);
  // A plain session does not encrypt, so there are no parameters to send and the value is the
  // token itself.
  EXPECT_TRUE(item.parameters.empty());
  EXPECT_EQ(item.value, kToken);
  EXPECT_EQ(item.content_type, "text/plain; charset=utf-8");
  EXPECT_TRUE(item.replace);

  EXPECT_EQ(records_of(platform::kLogSecret),
            (std::vector<std::string>{std::string("info ") + kStored}));
  expect_token_not_logged();
}

// Uses a schema and attributes other than the daemon's, so values fixed inside store_token would
// show. Two attributes go in and three arrive, the third being "xdg:schema" with the schema
// argument as its value.
TEST_F(SecretStoreTest, SchemaIsAddedToTheCallersAttributesAndNamedInTheLog) {
  FakeSecretService fake(bus_.address());
  auto connection = connect(bus_);

  EXPECT_EQ(store(*connection, "org.example.Schema", {{"a", "1"}, {"b", "2"}}), "");

  const auto record = fake.record();
  ASSERT_EQ(record.create_item.size(), 1u);
  const auto* attributes =
      find_property(record.create_item[0], "org.freedesktop.Secret.Item.Attributes");
  ASSERT_NE(attributes, nullptr);
  EXPECT_EQ(attributes->entries,
            (std::map<std::string, std::string>{
                {"a", "1"}, {"b", "2"}, {"xdg:schema", "org.example.Schema"}}));
  EXPECT_EQ(
      records_of(platform::kLogSecret),
      (std::vector<std::string>{"info Secret Service: stored token under \"org.example.Schema\""}));
}

// Plays two daemon starts against one keyring: the fake stays, while each round has a new
// connection and so opens a new session.
TEST_F(SecretStoreTest, TwoStartsInARowBothReplaceTheItemWithTheSameToken) {
  FakeSecretService fake(bus_.address());
  for (int start = 0; start < 2; ++start) {
    auto connection = connect(bus_);
    EXPECT_EQ(store(*connection), "") << "start " << start;
    // Closed before the next round, as the connection of a finished daemon would be.
    connection->close();
  }

  const auto record = fake.record();
  ASSERT_EQ(record.open_session.size(), 2u);
  ASSERT_EQ(record.create_item.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // Item i must use session i. Comparing both items with the first session would miss a second
    // start that reuses an old path.
    EXPECT_EQ(record.create_item[i].session, record.open_session[i].session);
    EXPECT_EQ(record.create_item[i].value, kToken);
    EXPECT_TRUE(record.create_item[i].replace);
  }
  EXPECT_EQ(
      records_of(platform::kLogSecret),
      (std::vector<std::string>{std::string("info ") + kStored, std::string("info ") + kStored}));
}

TEST_F(SecretStoreTest, AnItemBesideAPromptCountsAsStored) {
  FakeSecretService fake(bus_.address());
  // The item path is a real one and not "/", which decides the outcome: the token counts as stored
  // although a prompt path comes with it.
  fake.answer_create_item_with(std::string(FakeSecretService::kCollectionPath) + "/i7",
                               "/org/freedesktop/secrets/prompt/p1");
  auto connection = connect(bus_);

  EXPECT_EQ(store(*connection), "");
  EXPECT_EQ(records_of(platform::kLogSecret),
            (std::vector<std::string>{std::string("info ") + kStored}));
}

// Covers a bus lost between connecting and storing. The error must come from the check of the
// connection, so its text names no method call.
TEST_F(SecretStoreTest, ClosedConnectionFailsBeforeAnyCall) {
  // A bus apart from bus_, because it has to go away in the middle of the test while bus_ lives as
  // long as the fixture.
  auto doomed = std::make_unique<PrivateBus>();
  auto connection = connect(*doomed);
  doomed.reset();
  // The connection notices the loss on its own strand.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // An sd_bus object must not be used from several threads at once, so its state is asked for on
  // the connection's strand.
  while (run_on(connection->strand(), [&]() -> asio::awaitable<bool> {
    co_return sd_bus_is_open(connection->bus()) > 0;
  })) {
    // Bounds the polling: if the loss goes unnoticed for ten seconds, the test fails instead of
    // hanging.
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the loss was not noticed";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  EXPECT_EQ(store(*connection),
            "connecting to org.freedesktop.secrets: Transport endpoint is not connected");
  expect_token_not_logged();
}

// One failure: what the fake is told to do (no fake at all when `arrange` is empty), the
// whole error chain, and the calls the fake saw.
struct SecretFailureCase {
  // Becomes the last part of the test's name, so it must be unique in the list and made of letters
  // and digits.
  const char* name;
  std::function<void(FakeSecretService&)> arrange;
  const char* chain;
  // Not compared when `arrange` is empty, since there is then no fake that could have seen a call.
  std::vector<std::string> members;
};

class SecretStoreFailureTest : public SecretStoreTest,
                               public ::testing::WithParamInterface<SecretFailureCase> {};

// Runs the same steps for each case: arrange the fake, connect, store, compare. The chain is
// compared in full, so a change of wording in the code under test has to be made here too.
TEST_P(SecretStoreFailureTest, FailureEndsWithTheStepsErrorChainAndNoSuccessRecord) {
  const auto& failure = GetParam();
  std::unique_ptr<FakeSecretService> fake;
  if (failure.arrange) {
    fake = std::make_unique<FakeSecretService>(bus_.address());
    // Must come before store, which makes its calls at once.
    failure.arrange(*fake);
  }
  auto connection = connect(bus_);

  const auto chain = store(*connection);

  EXPECT_EQ(chain, failure.chain);
  // The chain is returned and not logged, so the search through the log would not notice a token
  // in it.
  EXPECT_EQ(chain.find(kToken), std::string::npos);
  if (fake) {
    EXPECT_EQ(fake->record().members, failure.members);
  }
  // Expects silence from the secret logger on failure: the error reaches the caller through the
  // exception alone.
  EXPECT_TRUE(records_of(platform::kLogSecret).empty());
  expect_token_not_logged();
}

void fail_with(FakeSecretService& fake, const char* member, const char* name, const char* message) {
  fake.fail(member, name, message);
}

// The cases follow the order of the calls. The expected list ends with the call that failed, so a
// refused ReadAlias gives OpenSession and ReadAlias, and shows that CreateItem was not tried.
INSTANTIATE_TEST_SUITE_P(
    Steps, SecretStoreFailureTest,
    ::testing::Values(
        SecretFailureCase{"NoSecretService",
                          {},
                          "OpenSession( plain ) on Secret Service: "
                          "org.freedesktop.DBus.Error.ServiceUnknown: "
                          "The name org.freedesktop.secrets was not provided by any .service files",
                          {}},
        SecretFailureCase{
            "OpenSessionRefused",
            [](FakeSecretService& fake) {
              fail_with(fake, "OpenSession", "org.freedesktop.DBus.Error.NotSupported",
                        "Algorithm plain is not supported");
            },
            "OpenSession( plain ) on Secret Service: "
            "org.freedesktop.DBus.Error.NotSupported: Algorithm plain is not supported",
            {"OpenSession"}},
        SecretFailureCase{"OpenSessionReplyUndecodable",
                          [](FakeSecretService& fake) { fake.answer_malformed("OpenSession"); },
                          "OpenSession( plain ) on Secret Service: No such device or address",
                          {"OpenSession"}},
        SecretFailureCase{"ReadAliasRefused",
                          [](FakeSecretService& fake) {
                            // With an empty message the chain ends at the error name, without a
                            // trailing colon.
                            fail_with(fake, "ReadAlias", "org.freedesktop.DBus.Error.AccessDenied",
                                      "");
                          },
                          "ReadAlias( \"default\" ) on Secret Service: "
                          "org.freedesktop.DBus.Error.AccessDenied",
                          {"OpenSession", "ReadAlias"}},
        SecretFailureCase{"ReadAliasReplyUndecodable",
                          [](FakeSecretService& fake) { fake.answer_malformed("ReadAlias"); },
                          "ReadAlias( \"default\" ) on Secret Service: No such device or address",
                          {"OpenSession", "ReadAlias"}},
        SecretFailureCase{"NoDefaultCollection",
                          [](FakeSecretService& fake) { fake.set_default_alias("/"); },
                          "no default Secret Service collection (keyring not configured?)",
                          {"OpenSession", "ReadAlias"}},
        SecretFailureCase{"DefaultAliasNamesNoObject",
                          [](FakeSecretService& fake) {
                            // CreateItem is sent to a path where no object exists. The bus error
                            // answers it and the fake records no such call, so the expected list
                            // stops at ReadAlias.
                            fake.set_default_alias("/org/freedesktop/secrets/collection/gone");
                          },
                          "CreateItem on default Secret Service collection: "
                          "org.freedesktop.DBus.Error.UnknownObject: "
                          "Unknown object '/org/freedesktop/secrets/collection/gone'.",
                          {"OpenSession", "ReadAlias"}},
        SecretFailureCase{"CreateItemRefused",
                          [](FakeSecretService& fake) {
                            fail_with(fake, "CreateItem", "org.freedesktop.Secret.Error.IsLocked",
                                      "Cannot create an item in a locked collection");
                          },
                          "CreateItem on default Secret Service collection: "
                          "org.freedesktop.Secret.Error.IsLocked: "
                          "Cannot create an item in a locked collection",
                          {"OpenSession", "ReadAlias", "CreateItem"}},
        // A locked keyring asks to unlock: the prompt is not run and nothing was stored.
        SecretFailureCase{
            "CreateItemAnswersWithAPrompt",
            [](FakeSecretService& fake) {
              // "/" stands for "no item" in this reply. Together with a prompt path it means that
              // the item was not created.
              fake.answer_create_item_with("/", "/org/freedesktop/secrets/prompt/p1");
            },
            "CreateItem on default Secret Service collection: the Secret Service asked "
            "for the prompt /org/freedesktop/secrets/prompt/p1 instead of storing the "
            "item (keyring locked?); nothing was stored",
            {"OpenSession", "ReadAlias", "CreateItem"}},
        SecretFailureCase{"CreateItemAnswersWithNeitherItemNorPrompt",
                          [](FakeSecretService& fake) { fake.answer_create_item_with("/", "/"); },
                          "CreateItem on default Secret Service collection: the Secret Service "
                          "returned no item and no prompt; nothing was stored",
                          {"OpenSession", "ReadAlias", "CreateItem"}},
        SecretFailureCase{
            "CreateItemReplyUndecodable",
            [](FakeSecretService& fake) { fake.answer_malformed("CreateItem"); },
            "CreateItem on default Secret Service collection: No such device or address",
            {"OpenSession", "ReadAlias", "CreateItem"}}),
    [](const ::testing::TestParamInfo<SecretFailureCase>& param) {
      return std::string(param.param.name);
    });

// The daemon's side of a keyring that answers with a prompt: the two warnings of a failed
// keyring step, and no word of a stored token.
TEST(KeyringStepTest, DaemonTakesAPromptForAFailedStep) {
  // Runs the real daemon instead of store_token, with the same answer as the prompt case above. It
  // shows that start-up goes on to serve CardDAV after the keyring step has failed.
  const PrivateBus bus;
  FakeSecretService fake(bus.address());
  fake.answer_create_item_with("/", "/org/freedesktop/secrets/prompt/p1");
  const TempDir home;
  ChildProcess daemon(daemon_command(), daemon_environment(home.path(), bus.address()));
  // The output is taken once this line has appeared, so both warnings must have been printed
  // before the daemon starts listening.
  ASSERT_TRUE(daemon.wait_for_output(kCardDavListening)) << daemon.output();
  const auto out = daemon.output();
  // The output is already copied and the test does not look at how the daemon ends, so it is
  // killed outright.
  daemon.kill(SIGKILL);
  daemon.wait_exit();

  EXPECT_EQ(fake.record().members,
            (std::vector<std::string>{"OpenSession", "ReadAlias", "CreateItem"}));
  EXPECT_NE(out.find(" warning kinroll: Secret Service token storage failed: CreateItem on default "
                     "Secret Service collection: the Secret Service asked for the prompt "
                     "/org/freedesktop/secrets/prompt/p1 instead of storing the item (keyring "
                     "locked?); nothing was stored\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" warning kinroll: Falling back to file-only token at " +
                     (home.path() / "config/quorvel/contacts/token").string() +
                     "; EDS may prompt for it on first connect\n"),
            std::string::npos)
      << out;
  // These words are part of the success record. The failure text has "token storage failed" and
  // "nothing was stored", neither of which contains them.
  EXPECT_EQ(out.find("stored token"), std::string::npos) << out;
}

}  // namespace
}  // namespace kinroll::testing
