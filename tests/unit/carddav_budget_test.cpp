// Answers that clients do not read stay within the answer budget: the server on real sockets,
// with a budget so small that one unread answer fills it.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <thread>

#include "carddav/server.hpp"
#include "http_client.hpp"
#include "model/data_fields.hpp"
#include "store_fixture.hpp"
#include "test_token.hpp"

namespace kinroll::carddav {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

using kinroll::testing::HttpConnection;
using kinroll::testing::kTestToken;

// Far more than the kernel buffers of a loopback connection hold, so that an unread answer
// stays unsent.
constexpr std::size_t kContacts = 60;
// With 60 contacts this makes 60 × 409,600 = 24,576,000 bytes of photos in one answer that carries
// all the cards.
constexpr std::size_t kPhotoBytes = 400 * 1024;

const std::string kQueryWithCards =
    "<C:addressbook-query xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">"
    "<D:prop><D:getetag/><C:address-data/></D:prop></C:addressbook-query>";

// Builds the raw text of an authorized HTTP/1.1 request. `headers` is pasted in before the blank
// line that ends the header block, so each line in it must bring its own CR LF. Content-Length is
// sent only with a body.
std::string request(const std::string& method, const std::string& target,
                    const std::string& body = "", const std::string& headers = "") {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: x\r\nAuthorization: " +
                     kinroll::testing::basic_authorization("quorvel", kTestToken) + "\r\n" +
                     headers;
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

// Polls `done` until it holds or 30 s have passed.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs the CardDAV server on two threads over a store full of large photos. The member order
// matters: io_ is declared after the state, the budget and the pools, so it is destroyed before
// them, along with any connection work it still holds.
class CardDavBudgetTest : public kinroll::testing::StoreTest {
 protected:
  CardDavBudgetTest() {
    // The store is filled before the server starts, and nothing changes it later, so two equal
    // queries must give equal answers.
    for (std::size_t i = 0; i < kContacts; ++i) {
      const auto raw = add_raw("Person " + std::to_string(i));
      auto photo = kinroll::testing::new_row(raw, std::string(model::kMimePhoto));
      photo.data15 = model::Bytes(kPhotoBytes, static_cast<std::uint8_t>(i));
      store_->add_data(photo);
    }
    // Spawned before the threads start: io_.run() returns at once when the context has no work.
    asio::co_spawn(io_,
                   serve_carddav(std::make_shared<tcp::acceptor>(std::move(acceptor_)),
                                 io_.get_executor(), state_),
                   asio::detached);
    for (auto& runner : runners_) runner = std::thread([this] { io_.run(); });
  }

  ~CardDavBudgetTest() override {
    // The threads must be stopped and joined here, before the members they use go away; destroying
    // a thread that is still joinable would terminate the program.
    io_.stop();
    for (auto& runner : runners_) runner.join();
  }

  std::unique_ptr<HttpConnection> connect() { return std::make_unique<HttpConnection>(port_); }

  // Takes whichever contact with a uid the query yields first, under the store's lock; the string
  // is copied out before the statement is gone.
  std::string some_uid() {
    return store_->locked([](db::Connection& conn) {
      auto find = conn.prepare("SELECT carddav_uid FROM raw_contacts WHERE carddav_uid NOT NULL");
      EXPECT_TRUE(find->executeStep());
      return find->getColumn(0).getString();
    });
  }

  asio::thread_pool blocking_{1};
  asio::thread_pool answers_{1};
  // Raised by the callback in state_ and read by the test's thread, hence atomic.
  std::atomic<int> answers_built_{0};
  // One byte: the first answer that stays unsent fills it.
  std::shared_ptr<AnswerBudget> budget_ = AnswerBudget::create(1, 1);
  CardDavStateHandle state_ =
      std::make_shared<const CardDavState>(CardDavState{kTestToken,
                                                        store_,
                                                        blocking_,
                                                        nullptr,
                                                        [this] { ++answers_built_; },
                                                        {},
                                                        &answers_,
                                                        budget_});
  asio::io_context io_;
  // Port 0 lets the kernel pick a free port. port_ reads the choice during member initialization,
  // before the constructor body moves the acceptor into the server.
  tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
  std::uint16_t port_ = acceptor_.local_endpoint().port();
  std::thread runners_[2];
};

TEST_F(CardDavBudgetTest, LargeAnswerWaitsWhileAnUnreadOneFillsTheBudgetAndSmallOnesGoOn) {
  auto first = connect();
  first->send(request("REPORT", "/addressbook/main/", kQueryWithCards));
  // The first client does not read yet, so its answer stays counted as outstanding. Waiting for
  // more than the photos' total size shows that the whole answer was built, not just a small part.
  ASSERT_TRUE(eventually([&] { return budget_->outstanding_bytes() > kContacts * kPhotoBytes; }))
      << "the first answer was never built";

  // Over the budget: the second large answer waits to be built.
  auto second = connect();
  second->send(request("REPORT", "/addressbook/main/", kQueryWithCards));
  ASSERT_TRUE(eventually([&] { return budget_->waiting() == 1; }));
  // Only the first answer has been built; the second request is held back before its answer is
  // made, so it costs no memory for the cards.
  EXPECT_EQ(answers_built_.load(), 1);

  // Small requests are answered meanwhile.
  auto small = connect();
  const auto href = "/addressbook/main/" + some_uid() + ".vcf";
  // All the small requests share one connection, and each response is read before the next request
  // is sent.
  small->send(request("GET", href));
  const auto card = small->read_response();
  EXPECT_EQ(card.status, 200);
  EXPECT_NE(card.body.find("PHOTO;"), std::string::npos);
  small->send(request("REPORT", "/addressbook/main/",
                      "<C:addressbook-multiget xmlns:D=\"DAV:\" "
                      "xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:prop><D:getetag/></D:prop>"
                      "<D:href>" +
                          href + "</D:href></C:addressbook-multiget>"));
  EXPECT_EQ(small->read_response().status, 207);
  small->send(request("PROPFIND", "/addressbook/main/", "", "Depth: 0\r\n"));
  EXPECT_EQ(small->read_response().status, 207);
  // The GET and the Depth 0 PROPFIND leave the counter alone, so it goes from 1 to 2 by the
  // multiget only.
  EXPECT_EQ(answers_built_.load(), 1 + 1);  // the multiget of one href
  EXPECT_EQ(budget_->waiting(), 1u);

  // Once the first client reads its answer, the second one's is built; nothing was lost.
  const auto first_answer = first->read_response();
  // Reading drains the first answer and so frees the budget; the second client's request, waiting
  // since before the small ones, can now be built.
  EXPECT_EQ(first_answer.status, 207);
  const auto second_answer = second->read_response();
  EXPECT_EQ(second_answer.status, 207);
  EXPECT_EQ(second_answer.body, first_answer.body);
  // The first large answer, the multiget and the second large answer.
  EXPECT_EQ(answers_built_.load(), 3);
  // Polled, because the client can have the last byte before the server has given the answer's
  // bytes back to the budget.
  EXPECT_TRUE(eventually([&] { return budget_->outstanding_bytes() == 0; }));
}

}  // namespace
}  // namespace kinroll::carddav
