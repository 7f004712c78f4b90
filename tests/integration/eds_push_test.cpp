// The EDS refresh push against fake EDS address-book factories on a private bus:
// which factory is chosen, what OpenAddressBook and Refresh receive, the cached target and
// its one re-resolution, the failure records, the reply timeout, and the detached pushes the
// D-Bus service starts through the handle.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bus_client.hpp"
#include "eds_push/eds_credentials.hpp"
#include "eds_push/eds_pusher.hpp"
#include "eds_push/eds_resolve.hpp"
#include "fake_eds.hpp"
#include "fake_eds_registry.hpp"
#include "platform/bus_connection.hpp"
#include "platform/bus_error.hpp"
#include "platform/bus_open.hpp"
#include "platform/error_chain.hpp"
#include "platform/executors.hpp"
#include "platform/logging.hpp"
#include "private_bus.hpp"

namespace kinroll::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using eds_push::AddressBookTarget;
using eds_push::EdsPusher;

// The uid given to the pusher and the fake registry. The expected log texts spell it out.
constexpr const char* kSourceUid = "quorvel-contacts";
// Ends with a dot so that eds() can append the last part: eds("AddressBook9") gives
// org.gnome.evolution.dataserver.AddressBook9.
constexpr const char* kEds = "org.gnome.evolution.dataserver.";
// A complete record in the form EdsLog returns, with the level in front.
constexpr const char* kNoFactory =
    "debug EDS AddressBook resolve failed: locating AddressBook factory bus: no "
    "org.gnome.evolution.dataserver.AddressBook<N> bus name found";

// A push waits for EDS at least as long as the bus library would by default (25 s in sd-bus).
static_assert(eds_push::kEdsCallTimeout >= std::chrono::seconds(25));

std::string eds(const std::string& rest) {
  return kEds + rest;
}

// The record of a push that looked up the address book before refreshing it.
std::string ok_at(const AddressBookTarget& target) {
  return "debug EDS AddressBook.Refresh() OK at " + target.bus_name + " " + target.object_path;
}
// The record of a push that used the remembered target. The word "cached" lets a test tell from
// the log alone which way a push went.
std::string ok_at_cached(const AddressBookTarget& target) {
  return "debug EDS AddressBook.Refresh() OK at cached " + target.bus_name + " " +
         target.object_path;
}
// The text that a failed refresh puts in front of its cause.
std::string refresh_context(const AddressBookTarget& target) {
  return "Refresh() on " + target.bus_name + " " + target.object_path;
}

// The records of kinroll::eds_push written to standard error while it lives, each as
// "<level> <message>".
class EdsLog {
 public:
  // gtest allows one capture of standard error at a time, so one EdsLog must have ended its
  // capture before the next is created.
  EdsLog() { ::testing::internal::CaptureStderr(); }
  ~EdsLog() {
    // Ends the capture when a failed ASSERT leaves the test before records() was called; otherwise
    // the next capture could not start.
    if (!taken_) ::testing::internal::GetCapturedStderr();
  }
  // A copy would end the same capture a second time.
  EdsLog(const EdsLog&) = delete;
  EdsLog& operator=(const EdsLog&) = delete;

  // Ends the capture.
  std::vector<std::string> records() {
    // Set so that the destructor doesn't end the capture again. For the same reason records() may
    // be called once per object.
    taken_ = true;
    // The raw text is kept so that a failing check can print it through text().
    text_ = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> found;
    const std::string marker = " kinroll::eds_push: ";
    std::size_t start = 0;
    while (start < text_.size()) {
      auto end = text_.find('\n', start);
      // A last line without a newline runs to the end of the text; start then lies beyond it and
      // the loop stops.
      if (end == std::string::npos) end = text_.size();
      const std::string line = text_.substr(start, end - start);
      start = end + 1;
      const auto at = line.find(marker);
      // Lines of other loggers don't carry the marker and are skipped.
      if (at == std::string::npos) continue;
      // The level is the word before the marker. In "T debug kinroll::eds_push: hi" the marker
      // starts at 7 and the space before the level is at 1, so five characters from 2 give "debug"
      // and the record is "debug hi". Without an earlier space, npos + 1 wraps to 0 and the level
      // starts at the beginning of the line.
      const auto level_start = line.rfind(' ', at - 1);
      const auto level = line.substr(level_start + 1, at - level_start - 1);
      found.push_back(level + " " + line.substr(at + marker.size()));
    }
    return found;
  }
  const std::string& text() const { return text_; }

 private:
  bool taken_ = false;
  std::string text_;
};

// A private bus with the pusher's connection and pusher on it, and fake factories added by
// the test. Members go in reverse order: factories, pusher, connection, executors, bus.
class Scene {
 public:
  // Without an argument the pusher gets the daemon's own timeout; a test passes a shorter one to
  // see a push give up.
  explicit Scene(std::chrono::milliseconds eds_call_timeout = eds_push::kEdsCallTimeout) {
    connection_ = platform::BusConnection::create(executors_.shared().get_executor(),
                                                  platform::open_bus_at(bus_.address()));
    pusher_name_ = connection_->unique_name();
    connection_->start();
    pusher_ = EdsPusher::create(connection_, kSourceUid, eds_call_timeout);
  }
  // The explicit body places close() after the factories and the pusher are dropped, but before
  // the executors and the bus, which go with the remaining members.
  ~Scene() {
    factories_.clear();
    pusher_.reset();
    connection_->close();
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // The reference stays valid when more factories are added: the vector holds pointers, so growing
  // it moves those and not the fakes.
  FakeEds& add_factory(const std::string& name) {
    factories_.push_back(
        std::make_unique<FakeEds>(bus_.address(), executors_.shared().get_executor(), name));
    return *factories_.back();
  }
  const std::vector<std::unique_ptr<FakeEds>>& factories() const { return factories_; }

  EdsPusher& pusher() { return *pusher_; }
  const std::shared_ptr<EdsPusher>& shared_pusher() const { return pusher_; }
  const std::string& address() const { return bus_.address(); }
  const std::string& pusher_name() const { return pusher_name_; }

  // One credentials request for `port`, awaited to its end (`watch` after the call).
  void request_credentials(std::uint16_t port, std::chrono::milliseconds wait,
                           std::chrono::milliseconds watch = 300ms) {
    // Runs on the connection's strand and blocks the test. The longest case waits up to 5 s for
    // the source and watches for 20 s, together 25 s, which stays below the 30 s limit.
    run_on(connection_->strand(), eds_push::request_credentials(pusher_, port, wait, watch),
           std::chrono::seconds(30));
  }

  // One push, awaited to its end.
  void push() {
    // A push that can't reach EDS also ends normally. Its result shows in the log and in
    // cached_target(), which is where the tests look.
    run_on(connection_->strand(), eds_push::push_refresh(pusher_), std::chrono::seconds(30));
  }

  // Waits until every push started through the handle has finished.
  bool wait_for_detached_pushes(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // Polls the count of running pushes and returns false when time runs out, so the caller can
    // assert on it instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pusher_->running_pushes() > 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

 private:
  PrivateBus bus_;
  platform::Executors executors_{2, 1};
  std::shared_ptr<platform::BusConnection> connection_;
  std::string pusher_name_;
  std::shared_ptr<EdsPusher> pusher_;
  std::vector<std::unique_ptr<FakeEds>> factories_;
};

// Counts the ListNames calls the pusher sends to the bus, from a monitor connection of its
// own (org.freedesktop.DBus.Monitoring.BecomeMonitor).
class ListNamesWatch {
 public:
  ListNamesWatch(const std::string& address, std::string sender) : sender_(std::move(sender)) {
    using platform::check_bus;
    sd_bus* raw = nullptr;
    check_bus(sd_bus_new(&raw));
    // Ownership passes to the smart pointer at once, so the handle is released if one of the next
    // steps fails.
    bus_ = platform::BusPtr::adopt(raw);
    check_bus(sd_bus_set_address(raw, address.c_str()));
    check_bus(sd_bus_set_bus_client(raw, 1));
    // Address, client mode and monitor mode must be set before sd_bus_start(), since sd-bus
    // refuses to change them on a started connection.
    check_bus(sd_bus_set_monitor(raw, 1));
    check_bus(sd_bus_start(raw));
    // Registered before BecomeMonitor, so that no matching call arrives uncounted. The callback
    // gets this as its user data, so the object must stay at its address.
    check_bus(sd_bus_add_filter(raw, nullptr, &ListNamesWatch::seen, this));
    platform::ScopedBusError error;
    // The signature "asu" takes an array of match rules and a flags word: the 1 is the number of
    // rules, the text is that rule and 0u the flags.
    check_bus(sd_bus_call_method(raw, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus.Monitoring", "BecomeMonitor", error.get(),
                                 nullptr, "asu", 1,
                                 "type='method_call',interface='org.freedesktop.DBus',"
                                 "member='ListNames'",
                                 0u));
  }
  // The calls seen so far (waits briefly for stragglers).
  int count() {
    // Takes the full 200 ms each time, since nothing on the bus says that the last call has
    // arrived.
    const auto deadline = std::chrono::steady_clock::now() + 200ms;
    while (std::chrono::steady_clock::now() < deadline) {
      // Zero means that there was nothing to process. The loop then sleeps until new data comes,
      // for at most 20,000 microseconds, which is 20 ms.
      if (platform::check_bus(sd_bus_process(bus_.get(), nullptr)) == 0) {
        sd_bus_wait(bus_.get(), 20'000);
      }
    }
    return calls_;
  }

 private:
  static int seen(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
    auto& self = *static_cast<ListNamesWatch*>(userdata);
    const char* sender = sd_bus_message_get_sender(message);
    // Other connections may call ListNames as well, so the sender's unique name is compared. It
    // can be null and is tested before the comparison.
    if (sd_bus_message_is_method_call(message, "org.freedesktop.DBus", "ListNames") && sender &&
        sender == self.sender_) {
      ++self.calls_;
    }
    // A positive result tells sd-bus that the message is dealt with.
    return 1;
  }

  platform::BusPtr bus_;
  // The pusher's unique bus name, which the bus writes into its messages as the sender.
  std::string sender_;
  int calls_ = 0;
};

class EdsPushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::init_logging();
    // The records under test are written at debug level and would not appear at the default info
    // level.
    platform::logger(platform::kLogEdsPush)->set_level(spdlog::level::debug);
  }
  void TearDown() override {
    // The logger outlives the test, so the level is put back for the tests that follow.
    platform::logger(platform::kLogEdsPush)->set_level(spdlog::level::info);
  }
};

// ---------------------------------------------------------------------------------------
// The factory chosen among the names on the bus.

struct FactoryChoice {
  const char* label;
  std::vector<std::string> names;
  // Compared with each factory's name. An empty text equals none of them, so then all the
  // factories must stay untouched.
  std::string chosen;  // empty: none qualifies
};

TEST_F(EdsPushTest, TheLargestQualifyingFactoryIsChosen) {
  // The number after AddressBook decides: 100 beats 9 although "9" sorts later as text, and 007
  // counts as 7 and beats 0. 4294967295 is the largest 32-bit value; 4294967296 does not fit and
  // is passed over, or it would win.
  const std::vector<FactoryChoice> cases = {
      {"a typical name set",
       {eds("AddressBook9"), eds("AddressBook10"), eds("AddressBookFactory")},
       eds("AddressBook10")},
      {"numbers compare as numbers, not as text",
       {eds("AddressBook10"), eds("AddressBook9"), eds("AddressBook100")},
       eds("AddressBook100")},
      {"leading zeros and zero itself",
       {eds("AddressBook0"), eds("AddressBook007")},
       eds("AddressBook007")},
      {"the 32-bit limit",
       {eds("AddressBook4294967295"), eds("AddressBook4294967296"), eds("AddressBook99")},
       eds("AddressBook4294967295")},
      {"look-alikes do not qualify",
       {eds("AddressBook3"), eds("AddressBook"), eds("AddressBookFactory"), eds("AddressBook10x"),
        eds("AddressBook1_0"), eds("AddressBook-11"), eds("AddressBook12.Sub"),
        eds("addressbook13"), eds("Calendar14"), "org.example.AddressBook15"},
       eds("AddressBook3")},
      {"nothing qualifies",
       {eds("AddressBookFactory"), eds("AddressBook"), eds("Calendar8"),
        "org.example.AddressBook15"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new bus for each case, so that names from one case can't be chosen in the next.
    Scene scene;
    for (const auto& name : c.names) scene.add_factory(name);
    EdsLog log;
    scene.push();
    const auto records = log.records();

    std::optional<AddressBookTarget> book;
    for (const auto& factory : scene.factories()) {
      SCOPED_TRACE(factory->factory_name());
      if (factory->factory_name() == c.chosen) {
        // The chosen factory is opened once with the source uid and refreshed once. The others
        // must see neither call.
        EXPECT_EQ(factory->opened_uids(), std::vector<std::string>{kSourceUid});
        EXPECT_EQ(factory->refresh_count(), 1);
        book = factory->book();
      } else {
        EXPECT_TRUE(factory->opened_uids().empty());
        EXPECT_EQ(factory->refresh_count(), 0);
      }
    }
    if (c.chosen.empty()) {
      EXPECT_EQ(records, std::vector<std::string>{kNoFactory}) << log.text();
      // A failed lookup must leave no target behind.
      EXPECT_FALSE(scene.pusher().cached_target());
    } else {
      ASSERT_TRUE(book);
      EXPECT_EQ(records, std::vector<std::string>{ok_at(*book)}) << log.text();
      EXPECT_EQ(scene.pusher().cached_target(), book);
    }
  }
}

// ---------------------------------------------------------------------------------------
// One push through a resolved address book.

TEST_F(EdsPushTest, OpenAddressBookGetsTheSourceUidAndRefreshReachesTheBookItNames) {
  Scene scene;
  auto& factory = scene.add_factory(eds("AddressBook10"));
  EdsLog log;
  scene.push();
  const auto records = log.records();

  // Written out instead of using kSourceUid, so the check also pins the uid itself.
  EXPECT_EQ(factory.opened_uids(), std::vector<std::string>{"quorvel-contacts"});
  EXPECT_EQ(factory.refresh_count(), 1);
  const auto book = factory.book();
  ASSERT_TRUE(book);
  // The book lives under a bus name of its own, which comes second in EDS's reply.
  EXPECT_NE(book->bus_name, factory.factory_name());
  EXPECT_EQ(records, std::vector<std::string>{ok_at(*book)}) << log.text();
  EXPECT_EQ(scene.pusher().cached_target(), book);
}

TEST_F(EdsPushTest, ResolveAndRefreshCanBeAwaitedOnTheirOwn) {
  Scene scene;
  auto& factory = scene.add_factory(eds("AddressBook10"));
  auto& pusher = scene.pusher();
  // The coroutine uses its captures by reference, which works because run_on() doesn't return
  // before it has finished.
  const auto target =
      run_on(pusher.connection().strand(), [&]() -> asio::awaitable<AddressBookTarget> {
        auto resolving = eds_push::resolve_address_book(pusher);
        const auto resolved = co_await std::move(resolving);
        auto refreshing = eds_push::refresh_address_book(pusher, resolved);
        co_await std::move(refreshing);
        co_return resolved;
      });
  EXPECT_EQ(factory.book(), target);
  EXPECT_EQ(factory.refresh_count(), 1);
  // Neither operation touches the cache; only a push does.
  EXPECT_FALSE(pusher.cached_target());
}

// ---------------------------------------------------------------------------------------
// The cached target.

TEST_F(EdsPushTest, TheCachedTargetIsReusedWithoutListNamesOrOpenAddressBook) {
  Scene scene;
  auto& factory = scene.add_factory(eds("AddressBook10"));
  // Created before the first push, so that its name lookup is counted too.
  ListNamesWatch list_names(scene.address(), scene.pusher_name());
  EdsLog log;
  scene.push();
  scene.push();
  scene.push();
  const auto records = log.records();

  const auto book = factory.book();
  ASSERT_TRUE(book);
  EXPECT_EQ(records,
            (std::vector<std::string>{ok_at(*book), ok_at_cached(*book), ok_at_cached(*book)}))
      << log.text();
  // Three pushes lead to one OpenAddressBook and one ListNames but three refreshes: the second and
  // third go straight to the remembered book.
  EXPECT_EQ(factory.opened_uids().size(), 1u);
  EXPECT_EQ(factory.refresh_count(), 3);
  EXPECT_EQ(list_names.count(), 1);
}

struct CachedFailure {
  const char* label;
  // What happens to the book after the first, successful push.
  std::function<void(FakeEds&)> spoil;
  // The error the failing Refresh carries, after its context.
  std::function<std::string(const AddressBookTarget& old_book)> cause;
  // Whether the refresh after the new lookup works. A vanished book is replaced by a new one,
  // while a refusing book is handed out again.
  bool second_refresh_succeeds;
};

TEST_F(EdsPushTest, AFailedCachedRefreshLeadsToExactlyOneReResolution) {
  const std::vector<CachedFailure> cases = {
      {"the book vanished (EDS restarted)", [](FakeEds& eds) { eds.vanish_book(); },
       [](const AddressBookTarget& old_book) {
         return "org.freedesktop.DBus.Error.ServiceUnknown: The name " + old_book.bus_name +
                " was not provided by any .service files";
       },
       true},
      {"the book refuses to refresh",
       [](FakeEds& eds) { eds.set_refresh_reply(FakeEds::RefreshReply::kError); },
       [](const AddressBookTarget&) {
         return std::string(kFakeEdsError) + ": refresh refused by the fake";
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Scene scene;
    auto& factory = scene.add_factory(eds("AddressBook10"));
    ListNamesWatch list_names(scene.address(), scene.pusher_name());
    // This capture covers the first push alone and has ended before the one below begins.
    EdsLog first;
    scene.push();
    const auto first_records = first.records();
    const auto old_book = factory.book();
    ASSERT_TRUE(old_book);
    ASSERT_EQ(first_records, std::vector<std::string>{ok_at(*old_book)}) << first.text();
    ASSERT_EQ(scene.pusher().cached_target(), old_book);
    // Done after the target was cached, so the next push starts from a target that no longer
    // works.
    c.spoil(factory);

    EdsLog log;
    scene.push();
    const auto records = log.records();

    // One lookup by the first push and one after the cached refresh failed. A third would mean
    // that the pusher kept trying.
    EXPECT_EQ(factory.opened_uids().size(), 2u);
    EXPECT_EQ(list_names.count(), 2);
    const auto failed_cached = "debug EDS Refresh on cached " + old_book->object_path +
                               " failed (" + refresh_context(*old_book) + "); re-resolving";
    if (c.second_refresh_succeeds) {
      const auto new_book = factory.book();
      ASSERT_TRUE(new_book);
      // The fake opens a different book after the old one vanished, so an equal target would mean
      // the stale one was kept.
      EXPECT_NE(new_book, old_book);
      EXPECT_EQ(records, (std::vector<std::string>{failed_cached, ok_at(*new_book)})) << log.text();
      EXPECT_EQ(scene.pusher().cached_target(), new_book);
      // The new target is the cache from now on.
      EdsLog next;
      // Another push without a new OpenAddressBook shows that the replacement target was stored.
      scene.push();
      EXPECT_EQ(next.records(), std::vector<std::string>{ok_at_cached(*new_book)});
      EXPECT_EQ(factory.opened_uids().size(), 2u);
    } else {
      // The same book is handed out again and fails again: logged, nothing cached.
      EXPECT_EQ(factory.book(), old_book);
      EXPECT_EQ(records,
                (std::vector<std::string>{
                    failed_cached, "debug EDS Refresh after resolve failed: " +
                                       refresh_context(*old_book) + ": " + c.cause(*old_book)}))
          << log.text();
      EXPECT_FALSE(scene.pusher().cached_target());
    }
    // The cached failure names its outermost message only; its cause shows nowhere else for
    // the vanished book, so check the full error through a direct refresh.
    auto& pusher = scene.pusher();
    const auto error = run_on(pusher.connection().strand(), [&]() -> asio::awaitable<std::string> {
      try {
        auto refreshing = eds_push::refresh_address_book(pusher, *old_book);
        co_await std::move(refreshing);
      } catch (...) {
        // Turns the exception with its causes into one line, so it can be compared as text.
        // "refreshed" would mark an unexpected success.
        co_return platform::chain_one_line(std::current_exception());
      }
      co_return "refreshed";
    });
    // The old book still fails in both cases: one no longer exists and the other goes on refusing.
    EXPECT_EQ(error, refresh_context(*old_book) + ": " + c.cause(*old_book));
  }
}

// ---------------------------------------------------------------------------------------
// Failed resolutions: logged with their whole chain, nothing cached, the next push resolves
// again.

struct ResolveFailure {
  const char* label;
  std::vector<std::string> factories;
  // Matters only when a factory qualifies, because otherwise OpenAddressBook is not called.
  FakeEds::OpenReply open_reply;
  std::string record;
};

TEST_F(EdsPushTest, FailedResolutionsAreLoggedWithTheirWholeChain) {
  // The outer contexts come first and the cause last: the failed resolve, then the call with its
  // uid, then the error itself.
  const std::string open_context =
      "debug EDS AddressBook resolve failed: "
      "AddressBookFactory.OpenAddressBook(quorvel-contacts): ";
  // In the last case the reply holds one string where the pusher expects two. The text "No such
  // device or address" belongs to ENXIO, which sd-bus reports when the message has no further
  // value to read.
  const std::vector<ResolveFailure> cases = {
      {"no factory at all", {}, FakeEds::OpenReply::kBook, kNoFactory},
      {"only names that do not qualify",
       {eds("AddressBookFactory"), eds("AddressBook")},
       FakeEds::OpenReply::kBook,
       kNoFactory},
      {"OpenAddressBook answers an error",
       {eds("AddressBook10")},
       FakeEds::OpenReply::kError,
       open_context + kFakeEdsError + ": no source quorvel-contacts"},
      {"OpenAddressBook answers one string",
       {eds("AddressBook10")},
       FakeEds::OpenReply::kOneString,
       open_context + "decoding OpenAddressBook reply: No such device or address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Scene scene;
    for (const auto& name : c.factories) scene.add_factory(name).set_open_reply(c.open_reply);
    ListNamesWatch list_names(scene.address(), scene.pusher_name());
    EdsLog log;
    scene.push();
    scene.push();
    const auto records = log.records();
    EXPECT_EQ(records, (std::vector<std::string>{c.record, c.record})) << log.text();
    // The second push looks for a factory again: a failure is not remembered, so an EDS that
    // starts later can be found.
    EXPECT_EQ(list_names.count(), 2);
    EXPECT_FALSE(scene.pusher().cached_target());
    // Without a resolved book there is nothing to refresh.
    for (const auto& factory : scene.factories()) EXPECT_EQ(factory->refresh_count(), 0);
  }
}

// ---------------------------------------------------------------------------------------
// How long a push waits for EDS: EDS answers a Refresh only once it has run (one queued
// behind a running one waits for both), so a late answer within the timeout is a success.

struct SlowRefresh {
  const char* label;
  // The pusher's limit for a call to EDS. It must exceed delay for the push to succeed.
  std::chrono::milliseconds timeout;
  std::chrono::milliseconds delay;
  bool succeeds;
};

TEST_F(EdsPushTest, ASlowRefreshReplyWithinTheTimeoutCountsAsSuccess) {
  // The same 1500 ms delay meets two limits: at least 25 s, where the push waits and succeeds, and
  // 300 ms, where it gives up first.
  const std::vector<SlowRefresh> cases = {
      {"the daemon's timeout waits for a slow EDS", eds_push::kEdsCallTimeout, 1500ms, true},
      {"a short timeout gives up on the same EDS", 300ms, 1500ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Scene scene(c.timeout);
    auto& factory = scene.add_factory(eds("AddressBook10"));
    factory.set_refresh_delay(c.delay);
    EdsLog log;
    const auto started = std::chrono::steady_clock::now();
    scene.push();
    const auto took = std::chrono::steady_clock::now() - started;
    const auto records = log.records();
    // The delay applies to Refresh, so the book has been opened in both cases.
    const auto book = factory.book();
    ASSERT_TRUE(book);
    if (c.succeeds) {
      EXPECT_EQ(records, std::vector<std::string>{ok_at(*book)}) << log.text();
      EXPECT_EQ(scene.pusher().cached_target(), book);
      // A push that ended sooner would not have waited for EDS's answer.
      EXPECT_GE(took, c.delay);
    } else {
      // The NoReply error arises on the pusher's side when the limit passes, since the fake's
      // answer would come later.
      EXPECT_EQ(records,
                std::vector<std::string>{
                    "debug EDS Refresh after resolve failed: " + refresh_context(*book) +
                    ": org.freedesktop.DBus.Error.NoReply: Method call timed out"})
          << log.text();
      EXPECT_FALSE(scene.pusher().cached_target());
      // Giving up must happen at the limit of about 300 ms, not when the late answer arrives after
      // 1500 ms.
      EXPECT_LT(took, c.delay);
    }
  }
}

// ---------------------------------------------------------------------------------------
// The handle: one detached push per call, returning at once.

TEST_F(EdsPushTest, TheHandleStartsOneDetachedPushPerCallAndReturnsAtOnce) {
  Scene scene;
  auto& factory = scene.add_factory(eds("AddressBook10"));
  // Makes a handle that waits for its push easy to spot: the call would then take 500 ms, far
  // beyond the 100 ms allowed below.
  factory.set_refresh_delay(500ms);
  const auto handle = scene.pusher().handle();

  EdsLog log;
  for (int i = 0; i < 3; ++i) {
    const auto started = std::chrono::steady_clock::now();
    handle();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms) << "call " << i;
  }
  // The pushes run in the background, so the log and the counts are complete only after this wait.
  ASSERT_TRUE(scene.wait_for_detached_pushes());
  auto records = log.records();

  // No coalescing: the three pushes started with an empty cache, so each resolved.
  const auto book = factory.book();
  ASSERT_TRUE(book);
  EXPECT_EQ(factory.refresh_count(), 3);
  EXPECT_EQ(factory.opened_uids().size(), 3u);
  EXPECT_EQ(records, std::vector<std::string>(3, ok_at(*book))) << log.text();
  EXPECT_EQ(scene.pusher().cached_target(), book);

  // Started from another thread, as the D-Bus service does, a later push uses the cache.
  factory.set_refresh_delay(0ms);
  EdsLog next;
  // join() waits for the call to the handle and not for the push it started, so the wait below is
  // still needed.
  std::thread([handle] { handle(); }).join();
  ASSERT_TRUE(scene.wait_for_detached_pushes());
  EXPECT_EQ(next.records(), std::vector<std::string>{ok_at_cached(*book)});
  // Still three, as before: the later push did not open the book again.
  EXPECT_EQ(factory.opened_uids().size(), 3u);
}

TEST_F(EdsPushTest, WithoutEdsAPushThroughTheHandleOnlyLogs) {
  Scene scene;
  const auto handle = scene.pusher().handle();
  EdsLog log;
  handle();
  handle();
  ASSERT_TRUE(scene.wait_for_detached_pushes());
  // Two calls give two failed lookups. Neither disturbs the caller.
  EXPECT_EQ(log.records(), (std::vector<std::string>{kNoFactory, kNoFactory}));
  EXPECT_FALSE(scene.pusher().cached_target());
}

TEST_F(EdsPushTest, AtTheDefaultInfoLevelAPushLogsNothing) {
  // Undoes the debug level that SetUp() chose.
  platform::logger(platform::kLogEdsPush)->set_level(spdlog::level::info);
  Scene scene;
  auto& factory = scene.add_factory(eds("AddressBook10"));
  EdsLog log;
  scene.push();
  factory.vanish_book();
  scene.push();
  EXPECT_EQ(log.records(), std::vector<std::string>{});
  // One refresh reached the first book and one its replacement. At debug level this would have
  // left three records: the success, the failed cached refresh and the second success.
  EXPECT_EQ(factory.refresh_count(), 2);
}

// ---------------------------------------------------------------------------------------
// The credentials request after a new token, and the pushes it holds back.

constexpr const char* kInvoked =
    "debug EDS asked to read the credentials of quorvel-contacts again at "
    "/org/gnome/evolution/dataserver/SourceManager/Source_7";

// The source's key file as the registry lists it. names_port(4123) contains the line Port=4123
// below [Authentication], which is what the request waits for.
std::string names_port(int port) {
  return "[Data Source]\nDisplayName=Quorvel Contacts\n\n[Authentication]\nHost=127.0.0.1\nPort=" +
         std::to_string(port) + "\nUser=quorvel\n";
}

TEST_F(EdsPushTest, HeldPushesWaitForTheRequestWhichWaitsForTheSourceToNameThePort) {
  Scene scene;
  auto& factory = scene.add_factory(eds("AddressBook10"));
  // EDS's registry reloads the rewritten source file a while after start-up: the first
  // listings still show the port of the last run.
  std::atomic<int> listed{0};
  // Listings 1 to 3 show the old port 4100 and the fourth shows 4123. The second callback lets the
  // fake note how many refreshes had run when the request came.
  FakeEdsRegistry registry(
      scene.address(), kSourceUid, [&listed] { return names_port(++listed <= 3 ? 4100 : 4123); },
      [&factory] { return factory.refresh_count(); });
  // Has to come before the handle is used, otherwise the push would start right away.
  scene.pusher().hold_pushes();
  const auto handle = scene.pusher().handle();
  handle();
  // Meets the other condition for releasing pushes in advance, so this test depends on the port
  // alone.
  scene.pusher().note_token_accepted();

  EdsLog log;
  scene.request_credentials(4123, 5s);
  ASSERT_TRUE(scene.wait_for_detached_pushes());
  const auto records = log.records();

  const auto invocations = registry.invocations();
  ASSERT_EQ(invocations.size(), 1u);
  EXPECT_EQ(invocations[0].arguments, (std::vector<std::string>{"required", "", "", "", ""}));
  // The source data seen at the time of the request already names the new port.
  EXPECT_TRUE(eds_push::source_names_port(invocations[0].data, 4123));
  // Three listings with the old port and one with the new make 4: the request went out at the
  // first listing that fits.
  EXPECT_EQ(invocations[0].listings, 4);
  EXPECT_EQ(invocations[0].refreshes, 0);  // the push waited
  EXPECT_EQ(factory.refresh_count(), 1);
  ASSERT_TRUE(factory.book());
  // The order of the records shows it as well: the request first, then the held push.
  EXPECT_EQ(records, (std::vector<std::string>{kInvoked, ok_at(*factory.book())})) << log.text();
}

// The backend's "rejected" of the old token can reach EDS after the request (a push or its own
// reconnect raced the registry handing it the new password); the source then awaits
// credentials, and only another request makes EDS read the keyring again.
struct LateRejection {
  const char* label;
  int rejections;  // invocations after which the source still awaits credentials
  // How long the source's status is observed after the first request.
  std::chrono::milliseconds watch;
  // The first request plus the repeated ones.
  int requests;  // InvokeCredentialsRequired calls EDS sees
  // The records expected between the first request and the final refresh.
  std::vector<std::string> records;
};

void PrintTo(const LateRejection& rejection, std::ostream* out) {
  *out << rejection.label;
}

class LateRejectionTest : public EdsPushTest,
                          public ::testing::WithParamInterface<LateRejection> {};

TEST_P(LateRejectionTest, TheRequestIsMadeAgainWhileTheSourceAwaitsCredentials) {
  Scene scene;
  auto& factory = scene.add_factory(eds("AddressBook10"));
  FakeEdsRegistry registry(scene.address(), kSourceUid, [] { return names_port(4123); });
  const int rejections = GetParam().rejections;
  // With rejections = 1 the status is "awaiting-credentials" after the first request and
  // "connected" after the second, so exactly one repeat is expected.
  registry.set_connection_status([rejections](int invocations) -> std::string {
    if (invocations == 0) return "connected";
    return invocations <= rejections ? "awaiting-credentials" : "connected";
  });

  scene.pusher().note_token_accepted();
  EdsLog log;
  scene.request_credentials(4123, 5s, GetParam().watch);
  // handle() returns the callable and the second pair of parentheses starts the push.
  scene.pusher().handle()();
  ASSERT_TRUE(scene.wait_for_detached_pushes());
  auto records = GetParam().records;
  // Adds the record of the first request in front. The refresh that ends each case is added below,
  // once the book is known.
  records.insert(records.begin(), kInvoked);
  ASSERT_TRUE(factory.book());
  records.push_back(ok_at(*factory.book()));
  EXPECT_EQ(log.records(), records) << log.text();
  const auto invocations = registry.invocations();
  ASSERT_EQ(invocations.size(), static_cast<std::size_t>(GetParam().requests));
  for (const auto& invocation : invocations) {
    // A repeated request carries the same arguments as the first.
    EXPECT_EQ(invocation.arguments, (std::vector<std::string>{"required", "", "", "", ""}));
  }
}

// 100 rejections are more than the pusher will sit through: after the first request it asks three
// more times, which makes 4, and then records that it gives up. With no rejection, one second of
// watching must pass without a second request.
INSTANTIATE_TEST_SUITE_P(
    Rejections, LateRejectionTest,
    ::testing::Values(
        LateRejection{"NoneMeansOneRequest", 0, 1s, 1, {}},
        LateRejection{"OnceMeansTwoRequests",
                      1,
                      20s,
                      2,
                      {"debug EDS awaited the credentials of quorvel-contacts; asked again (1 of "
                       "3)"}},
        LateRejection{
            "AlwaysStopsAfterThreeMore",
            100,
            20s,
            4,
            {"debug EDS awaited the credentials of quorvel-contacts; asked again (1 of 3)",
             "debug EDS awaited the credentials of quorvel-contacts; asked again (2 of 3)",
             "debug EDS awaited the credentials of quorvel-contacts; asked again (3 of 3)",
             "debug EDS still awaits the credentials of quorvel-contacts after 3 more requests"}}),
    [](const auto& test_case) { return std::string(test_case.param.label); });

// Until the CardDAV server has seen the new token, EDS's backend may still hold the old one:
// held pushes wait for it, within the request's bound.
TEST_F(EdsPushTest, HeldPushesWaitUntilTheNewTokenIsSeenOrTheBoundRunsOut) {
  Scene scene;
  auto& factory = scene.add_factory(eds("AddressBook10"));
  FakeEdsRegistry registry(scene.address(), kSourceUid, [] { return names_port(4123); });
  scene.pusher().hold_pushes();
  // The push is started while pushes are held, so it waits for the request below to finish.
  scene.pusher().handle()();

  EdsLog log;
  // The port is right from the start and the watch is 0 ms, so what runs out after 300 ms is the
  // wait for the new token, which this test never reports as accepted.
  scene.request_credentials(4123, 300ms, 0ms);
  ASSERT_TRUE(scene.wait_for_detached_pushes());
  ASSERT_TRUE(factory.book());
  // The push goes out even though the token was not seen: the bound delays it but does not cancel
  // it.
  EXPECT_EQ(log.records(), (std::vector<std::string>{kInvoked,
                                                     "debug EDS did not present the new token of "
                                                     "quorvel-contacts within 300 ms; pushes go on",
                                                     ok_at(*factory.book())}))
      << log.text();
}

struct CredentialsOutcome {
  const char* label;
  // Builds the fake registry for the case, or returns null when there is to be none on the bus.
  std::function<std::unique_ptr<FakeEdsRegistry>(const std::string& address)> registry;
  std::string record;
};

void PrintTo(const CredentialsOutcome& outcome, std::ostream* out) {
  *out << outcome.label;
}

class CredentialsOutcomeTest : public EdsPushTest,
                               public ::testing::WithParamInterface<CredentialsOutcome> {};

TEST_P(CredentialsOutcomeTest, EveryOutcomeIsOneDebugRecordAndReleasesThePushes) {
  Scene scene;
  auto& factory = scene.add_factory(eds("AddressBook10"));
  // Held until the end of the test, so that the fake stays on the bus during the request.
  const auto registry = GetParam().registry(scene.address());
  scene.pusher().hold_pushes();
  scene.pusher().handle()();

  EdsLog log;
  // The 300 ms reappear in the expected texts, so the two must be changed together.
  scene.request_credentials(4123, 300ms);
  ASSERT_TRUE(scene.wait_for_detached_pushes());
  const auto records = log.records();
  // The held push must run exactly once, even though the request itself came to nothing.
  EXPECT_EQ(factory.refresh_count(), 1);
  ASSERT_TRUE(factory.book());
  EXPECT_EQ(records, (std::vector<std::string>{GetParam().record, ok_at(*factory.book())}))
      << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, CredentialsOutcomeTest,
    ::testing::Values(
        CredentialsOutcome{
            "NoRegistry", [](const std::string&) { return nullptr; },
            "debug EDS credentials request skipped: org.gnome.evolution.dataserver.Sources5 is "
            "not on the bus"},
        CredentialsOutcome{
            "NoSource",
            [](const std::string& address) {
              // An empty optional means that the registry runs but does not list the source. The
              // request waits the full 300 ms before it reports this.
              return std::make_unique<FakeEdsRegistry>(address, kSourceUid,
                                                       [] { return std::optional<std::string>(); });
            },
            "debug EDS credentials request failed: no source quorvel-contacts after 300 ms"},
        CredentialsOutcome{"SourceOnAnotherPort",
                           [](const std::string& address) {
                             // The source exists but keeps naming 4100, so the request for 4123
                             // runs out of time and is never made.
                             return std::make_unique<FakeEdsRegistry>(
                                 address, kSourceUid, [] { return names_port(4100); });
                           },
                           "debug EDS credentials request failed: source quorvel-contacts does "
                           "not name port 4123 after 300 ms"},
        CredentialsOutcome{
            "RefusedCall",
            [](const std::string& address) {
              // The port matches, so the call is made. The failure comes from the registry's
              // answer and the record carries its error name and text.
              auto registry = std::make_unique<FakeEdsRegistry>(address, kSourceUid,
                                                                [] { return names_port(4123); });
              registry->fail_invocations(kFakeEdsError, "not now");
              return registry;
            },
            std::string("debug EDS credentials request failed: ") + kFakeEdsError + ": not now"}),
    [](const auto& test_case) { return std::string(test_case.param.label); });

}  // namespace
}  // namespace kinroll::testing
