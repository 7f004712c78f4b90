// The daemon started again on the same home: a new token at every start with the keyring copy
// following, the CardDAV port of the last run bound again when it is free, and EDS's source
// registry asked to read the new token before the first refresh push.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "carddav_fixture.hpp"
#include "fake_eds.hpp"
#include "fake_eds_registry.hpp"
#include "fake_secret_service.hpp"
#include "platform/executors.hpp"

namespace kinroll::testing {
namespace {

using namespace std::chrono_literals;

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class RestartTest : public ::testing::Test {
 protected:
  struct Run {
    std::unique_ptr<ChildProcess> daemon;
    std::uint16_t port = 0;
    std::string token;
  };

  void TearDown() override {
    if (HasFailure()) std::cerr << "last daemon output:\n" << last_output_;
  }

  std::filesystem::path last_port_file() const {
    return home_.path() / "data/quorvel/contacts/last-port";
  }

  // Starts the daemon and waits until it serves; reads its port and token files.
  Run start() {
    Run run;
    run.daemon = std::make_unique<ChildProcess>(daemon_command(),
                                                daemon_environment(home_.path(), bus_.address()));
    const bool serving = run.daemon->wait_for_output(kCardDavListening);
    last_output_ = run.daemon->output();
    if (!serving) throw std::runtime_error("the daemon did not start");
    run.port = static_cast<std::uint16_t>(
        std::stoi(read_file(home_.path() / "runtime/quorvel/contacts.port")));
    run.token = trimmed(read_file(home_.path() / "config/quorvel/contacts/token"));
    return run;
  }

  static void stop(Run& run) {
    run.daemon->kill(SIGKILL);
    run.daemon->wait_exit();
  }

  static int status_with(std::uint16_t port, const std::string& token) {
    HttpConnection connection(port);
    connection.send(
        http_request("GET", "/", {{"Authorization", basic_authorization("quorvel", token)}}));
    return connection.read_response().status;
  }

  PrivateBus bus_;
  TempDir home_;
  FakeSecretService keyring_{bus_.address()};
  std::string last_output_;
};

TEST_F(RestartTest, EveryStartHasANewTokenTheKeyringFollowsAndThePortIsKept) {
  auto first = start();
  // A client holds a connection across the restart, as EDS does: the old daemon's end of it
  // lingers on the port.
  HttpConnection held(first.port);
  held.send(
      http_request("GET", "/", {{"Authorization", basic_authorization("quorvel", first.token)}}));
  EXPECT_EQ(held.read_response().status, 200);
  stop(first);

  auto second = start();
  EXPECT_EQ(second.port, first.port);
  EXPECT_NE(second.token, first.token);
  EXPECT_EQ(status_with(second.port, first.token), 401);
  EXPECT_EQ(status_with(second.port, second.token), 200);
  std::vector<std::string> stored;
  for (const auto& item : keyring_.record().create_item) stored.push_back(item.value);
  EXPECT_EQ(stored, (std::vector<std::string>{first.token, second.token}));
  EXPECT_EQ(read_file(last_port_file()), std::to_string(second.port) + "\n");
  EXPECT_EQ(file_mode(last_port_file()), 0600u);
}

TEST_F(RestartTest, APortTakenMeanwhileIsLeftForOneTheSystemPicks) {
  auto first = start();
  stop(first);
  const auto other = listen_on(first.port);

  auto second = start();
  EXPECT_NE(second.port, first.port);
  EXPECT_NE(last_output_.find(" info kinroll::carddav: CardDAV port " + std::to_string(first.port) +
                              " of the last run is not free (Address already in use); binding "
                              "another\n"),
            std::string::npos);
  EXPECT_EQ(status_with(second.port, second.token), 200);
  EXPECT_EQ(read_file(last_port_file()), std::to_string(second.port) + "\n");
}

TEST_F(RestartTest, EdsIsAskedToReadTheNewTokenBeforeTheFirstPush) {
  // EDS is installed: the source files are written, and the fake registry shows the book's
  // file as EDS's registry would after reading it, which it does only a while after each
  // start: until then it shows another port.
  const auto sources = home_.path() / "config/evolution/sources";
  std::filesystem::create_directories(sources);
  platform::Executors executors(1, 1);
  FakeEds factory(bus_.address(), executors.shared().get_executor(),
                  "org.gnome.evolution.dataserver.AddressBook10");
  std::atomic<int> stale_listings{0};
  FakeEdsRegistry registry(
      bus_.address(), "quorvel-contacts",
      [&]() -> std::optional<std::string> {
        if (stale_listings-- > 0) return "[Authentication]\nPort=1024\n";
        if (!std::filesystem::exists(sources / "quorvel-contacts.source")) return std::nullopt;
        return read_file(sources / "quorvel-contacts.source");
      },
      [&] { return factory.refresh_count(); });

  for (int start_number = 1; start_number <= 2; ++start_number) {
    stale_listings = 5;
    auto run = start();
    BusClient client(bus_.address());
    auto call = client.new_call("org.quorvel.Contacts1", "/org/quorvel/Contacts1",
                                "org.quorvel.Contacts1", "InsertRawContact");
    platform::MessageWriter writer(call.get());
    append_text_dict(writer, {{"display_name", "Ann Lee"}});
    ASSERT_TRUE(client.call(call).ok());
    // The push waits until EDS's backend, told to read the keyring, presents the new token.
    for (int i = 0; i < 200 && registry.invocations().size() < std::size_t(start_number); ++i) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(factory.refresh_count(), start_number - 1);
    EXPECT_EQ(status_with(run.port, run.token), 200);
    for (int i = 0; i < 200 && factory.refresh_count() < start_number; ++i) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(factory.refresh_count(), start_number);
    const auto invocations = registry.invocations();
    ASSERT_EQ(invocations.size(), static_cast<std::size_t>(start_number));
    EXPECT_EQ(invocations.back().arguments, (std::vector<std::string>{"required", "", "", "", ""}));
    EXPECT_NE(invocations.back().data.find("\nPort=" + std::to_string(run.port) + "\n"),
              std::string::npos);
    EXPECT_EQ(invocations.back().refreshes, start_number - 1);
    stop(run);
  }
}

}  // namespace
}  // namespace kinroll::testing
