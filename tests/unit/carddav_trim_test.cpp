// A CardDAV answer that took long is followed by a memory trim, as a long D-Bus call is: the
// server's session on a real socket, with the store held busy so that the answer takes long.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <future>
#include <thread>

#include "carddav/server.hpp"
#include "http_client.hpp"
#include "platform/crypto.hpp"
#include "store_fixture.hpp"
#include "test_token.hpp"

namespace kinroll::carddav {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

using kinroll::testing::kTestToken;

class CardDavTrimTest : public kinroll::testing::StoreTest {
 protected:
  ~CardDavTrimTest() override {
    io_.stop();
    if (runner_.joinable()) runner_.join();
  }

  // A connection to a session of the server, served on its own thread.
  std::unique_ptr<kinroll::testing::HttpConnection> connect() {
    tcp::acceptor acceptor(io_, {asio::ip::make_address("127.0.0.1"), 0});
    auto client =
        std::make_unique<kinroll::testing::HttpConnection>(acceptor.local_endpoint().port());
    auto session = serve_connection(acceptor.accept(), "client", state_);
    asio::co_spawn(io_, std::move(session), asio::detached);
    runner_ = std::thread([this] { io_.run(); });
    return client;
  }

  // Holds the store lock for `time`, from before this returns.
  std::thread hold_store(std::chrono::milliseconds time) {
    std::promise<void> holding;
    auto held = holding.get_future();
    std::thread holder([this, time, holding = std::move(holding)]() mutable {
      store_->locked([&](db::Connection&) {
        holding.set_value();
        std::this_thread::sleep_for(time);
      });
    });
    held.wait();
    return holder;
  }

  asio::thread_pool pool_{1};
  std::promise<void> trimmed_;
  std::atomic<bool> trimmed_once_{false};
  std::shared_ptr<platform::MemoryTrimmer> trimmer_ =
      platform::MemoryTrimmer::create(pool_, [this] {
        if (!trimmed_once_.exchange(true)) trimmed_.set_value();
      });
  CardDavStateHandle state_ =
      std::make_shared<const CardDavState>(CardDavState{kTestToken, store_, pool_, trimmer_});
  asio::io_context io_;
  std::thread runner_;
};

TEST_F(CardDavTrimTest, ALongAnswerIsFollowedByATrim) {
  auto client = connect();
  auto holder = hold_store(4 * platform::MemoryTrimmer::kBigJob);
  client->send("GET /addressbook/main/x.vcf HTTP/1.1\r\nHost: x\r\nAuthorization: Basic " +
               platform::base64_encode(std::string("quorvel:") + kTestToken) + "\r\n\r\n");
  EXPECT_EQ(client->read_response().status, 404);
  holder.join();
  EXPECT_EQ(trimmed_.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace kinroll::carddav
