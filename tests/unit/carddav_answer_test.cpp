// PROPFIND and REPORT answers written from rows read under the store lock: the answer bytes,
// a contact named many times in one multiget, and store writes made while an answer is written.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <thread>

#include "carddav/handler.hpp"
#include "carddav/identifiers.hpp"
#include "carddav/multistatus.hpp"
#include "carddav/report.hpp"
#include "carddav/snapshot.hpp"
#include "model/data_fields.hpp"
#include "platform/crypto.hpp"
#include "respond_now.hpp"
#include "store_fixture.hpp"
#include "test_token.hpp"

namespace kinroll::carddav {
namespace {

using kinroll::testing::kNameMime;
using kinroll::testing::new_row;

using kinroll::testing::kTestToken;

// Builds an HTTP/1.1 request that already carries valid credentials, so the tests reach the
// handler's answers and not a refusal. A null depth leaves the Depth header out altogether.
Request make_request(const std::string& method, const std::string& target, std::string body,
                     const char* depth = nullptr) {
  Request request{http::string_to_verb(method), target, 11};
  request.set(http::field::authorization,
              "Basic " + platform::base64_encode(std::string("quorvel:") + kTestToken));
  if (depth) request.set("Depth", depth);
  request.body() = std::move(body);
  // Sets Content-Length from the body, so it has to come after the body is in place.
  request.prepare_payload();
  return request;
}

class CardDavAnswerTest : public kinroll::testing::StoreTest {
 protected:
  Response run(const std::string& method, const std::string& target, std::string body,
               const char* depth = nullptr) {
    return kinroll::testing::respond_now(make_request(method, target, std::move(body), depth),
                                         state_);
  }

  // Adds a contact with a name row, a phone row and, if photo_bytes is not zero, a photo of that
  // many equal bytes. The photo is there to make the contact's vCard large, so that extra copies
  // of it show up in the size of an answer.
  std::int64_t add_named(const std::string& given, std::size_t photo_bytes = 0) {
    const auto raw = add_raw(given);
    auto name = new_row(raw, kNameMime);
    name.data[1] = given;
    store_->add_data(name);
    add_phone(raw, "+1 555 0100", "+15550100");
    if (photo_bytes > 0) {
      auto photo = new_row(raw, std::string(model::kMimePhoto));
      photo.data15 = model::Bytes(photo_bytes, std::uint8_t{0xA5});
      store_->add_data(photo);
    }
    return raw;
  }

  // Must stay before state_, whose initialiser uses it: members are initialised in the order of
  // their declaration.
  boost::asio::thread_pool pool_{1};
  CardDavState state_{kTestToken, store_, pool_};
};

// Hrefs are inserted as they are, without XML escaping, so callers must pass text free of
// characters such as & and <.
std::string multiget_body(const std::vector<std::string>& hrefs, bool address_data) {
  std::string body =
      "<?xml version=\"1.0\"?>\n<C:addressbook-multiget xmlns:D=\"DAV:\" "
      "xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:prop><D:getetag/>";
  if (address_data) body += "<C:address-data/>";
  body += "</D:prop>";
  for (const auto& href : hrefs) body += "<D:href>" + href + "</D:href>";
  return body + "</C:addressbook-multiget>";
}

std::string href_of(const std::string& uid) {
  return "/addressbook/main/" + uid + ".vcf";
}

// Names one contact 200 times in a multiget and checks both sides of the work: the rows are loaded
// once, and the answer repeats the contact's block at each place where it was named without
// holding a copy for each.
TEST_F(CardDavAnswerTest, ContactNamedManyTimesIsReadOnceAndItsBlockRepeated) {
  add_named("Ann");
  add_named("Bob", 64 * 1024);
  const auto book = load_snapshot(*store_);
  const auto& bob = book.resources.at(1);
  constexpr std::size_t kTimes = 200;

  // The rows of the contact are held once, however many times it is named.
  const std::vector<std::string> uids(kTimes, bob.uid);
  const auto named = load_named_rows(*store_, uids);
  ASSERT_EQ(named.contacts.size(), 1u);
  EXPECT_EQ(named.contacts[0].uid, bob.uid);
  // There is one slot for each requested uid, and each of them points at index 0, the single
  // loaded contact.
  for (const auto& slot : named.contact_of_slot) EXPECT_EQ(slot, std::optional<std::size_t>(0));

  for (const bool address_data : {true, false}) {
    std::vector<std::string> hrefs(kTimes, href_of(bob.uid));
    // The request now names Bob, an unknown contact, Bob 199 more times and then the other
    // contact, 202 hrefs in all. The unknown one sits between two repeats to show that the answer
    // keeps the order of the request.
    hrefs.insert(hrefs.begin() + 1, "/addressbook/main/nobody.vcf");
    hrefs.push_back(href_of(book.resources.at(0).uid));
    const auto response = run("REPORT", "/addressbook/main/", multiget_body(hrefs, address_data));
    ASSERT_EQ(response.result_int(), 207);

    const auto block = report_entry(bob, address_data);
    auto expected = multistatus_begin();
    expected += block;
    expected += not_found_block("/addressbook/main/nobody.vcf");
    // Starts at 1 because the first block was appended before the not-found entry.
    for (std::size_t i = 1; i < kTimes; ++i) expected += block;
    expected += report_entry(book.resources.at(0), address_data);
    multistatus_end(expected);
    EXPECT_EQ(response.body().joined(), expected) << address_data;
    // Sent 200 times, held once: the answer holds its own text and the two contacts' blocks.
    EXPECT_LT(response.body().held(),
              2 * (block.size() + report_entry(book.resources.at(0), address_data).size() + 4096))
        << address_data;
  }
}

TEST_F(CardDavAnswerTest, MultigetReservesNothingForHrefsThatNameNoContact) {
  add_named("Ann");
  std::vector<std::string> hrefs;
  // These paths lie outside the address book, so each of the 2000 hrefs gets a not-found entry and
  // no contact is read for them, although the request asks for address data.
  for (int i = 0; i < 2000; ++i) hrefs.push_back("/elsewhere/" + std::to_string(i));
  const auto response = run("REPORT", "/addressbook/main/", multiget_body(hrefs, true));
  ASSERT_EQ(response.result_int(), 207);
  std::string expected = multistatus_begin();
  for (const auto& href : hrefs) expected += not_found_block(href);
  multistatus_end(expected);
  EXPECT_EQ(response.body().joined(), expected);
  // The answer's buffers are what the answer needs, grown as it was written.
  EXPECT_LE(response.body().held(), 2 * response.body().size());
}

// A store write made while an answer is being written goes through at once, and the answer
// still shows the state its rows were read in; the next answer shows the write.
struct WriteDuringAnswerCase {
  const char* name;
  const char* method;
  const char* depth;
  // The body; "{hrefs}" stands for the hrefs of every contact.
  const char* body;
};

class WriteDuringAnswerTest : public CardDavAnswerTest,
                              public ::testing::WithParamInterface<WriteDuringAnswerCase> {};

// Replaces the placeholder, which is 7 characters long, with one href element per contact in
// snapshot order. A body without it comes back unchanged.
std::string with_hrefs(std::string body, const AddressBookSnapshot& book) {
  const auto at = body.find("{hrefs}");
  if (at == std::string::npos) return body;
  std::string hrefs;
  for (const auto& resource : book.resources)
    hrefs += "<D:href>" + href_of(resource.uid) + "</D:href>";
  return body.replace(at, 7, hrefs);
}

// Sends the same request three times: before the write, with the write made from the hook while
// the answer is under way, and after it. The second answer must equal the first and the third must
// differ, which shows that an answer keeps to the rows it has read and that the write really took
// effect.
TEST_P(WriteDuringAnswerTest, WriterDoesNotWaitForTheAnswer) {
  const auto& c = GetParam();
  // Contacts 0, 10, 20 and 30 get a 64 KiB photo, so the answers that include address data are
  // large.
  for (int i = 0; i < 40; ++i) add_named("P" + std::to_string(i), i % 10 == 0 ? 64 * 1024 : 0);
  const auto book = load_snapshot(*store_);
  const auto body = with_hrefs(c.body, book);
  const auto before = run(c.method, "/addressbook/main/", body, c.depth);
  ASSERT_EQ(before.result_int(), 207);

  bool wrote = false;
  state_.rows_read_hook = [&] {
    // Any write, a D-Bus one included, takes the store lock first.
    wrote = store_->locked_if_free([](db::Connection&) { return true; }).has_value();
    // Only tried when the lock was found free. Otherwise add_phone could wait on this very
    // thread's answer, and the test would hang instead of failing at the check below.
    if (wrote) add_phone(book.resources.at(0).raw_contact_id, "+1 555 0199", "+15550199");
  };
  const auto during = run(c.method, "/addressbook/main/", body, c.depth);
  // Removed so that the last request does not write again; the hook also refers to local variables
  // of this test.
  state_.rows_read_hook = nullptr;
  EXPECT_TRUE(wrote) << "the store lock was held while the answer was written";
  EXPECT_EQ(during.body().joined(), before.body().joined());
  EXPECT_NE(run(c.method, "/addressbook/main/", body, c.depth).body().joined(),
            before.body().joined());
}

// Covers each kind of answer that lists contacts, with and without address data. The multiget also
// names late.vcf, which no contact has, so a not-found entry is part of the compared bytes. The
// empty sync-token asks for a first, complete synchronisation.
INSTANTIATE_TEST_SUITE_P(
    Answers, WriteDuringAnswerTest,
    ::testing::Values(
        WriteDuringAnswerCase{"PropfindDepthOne", "PROPFIND", "1", ""},
        WriteDuringAnswerCase{
            "AddressbookQuery", "REPORT", nullptr,
            "<C:addressbook-query xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">"
            "<D:prop><D:getetag/><C:address-data/></D:prop></C:addressbook-query>"},
        WriteDuringAnswerCase{
            "MultigetOfEveryContact", "REPORT", nullptr,
            "<C:addressbook-multiget xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">"
            "<D:prop><D:getetag/><C:address-data/></D:prop>{hrefs}"
            "<D:href>/addressbook/main/late.vcf</D:href></C:addressbook-multiget>"},
        WriteDuringAnswerCase{"SyncCollectionWithoutAddressData", "REPORT", nullptr,
                              "<D:sync-collection xmlns:D=\"DAV:\"><D:sync-token/>"
                              "<D:prop><D:getetag/></D:prop></D:sync-collection>"},
        WriteDuringAnswerCase{
            "SyncCollectionWithAddressData", "REPORT", nullptr,
            "<D:sync-collection xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">"
            "<D:sync-token/><D:prop><D:getetag/><C:address-data/></D:prop></D:sync-collection>"}),
    [](const ::testing::TestParamInfo<WriteDuringAnswerCase>& param) {
      return std::string(param.param.name);
    });

// A store job (every D-Bus call makes one) never waits for an answer being written, however
// many are: they are written on a pool of their own.
TEST_F(CardDavAnswerTest, StoreJobsNeverQueueBehindAnswersBeingWritten) {
  for (int i = 0; i < 20; ++i) add_named("P" + std::to_string(i));
  constexpr int kRequests = 6;
  // Each pool has a single thread, so one job stuck on it is enough to block whatever is queued
  // behind it. That makes the outcome depend on which pool the answers use, not on luck with spare
  // threads.
  boost::asio::thread_pool blocking{1};
  boost::asio::thread_pool answers{1};
  std::atomic<int> answers_started{0};
  std::promise<void> release_answers;
  // Shared, because the hook waits on it once for each of the six answers, and a plain future is
  // meant for a single consumer.
  std::shared_future<void> answers_released = release_answers.get_future().share();
  CardDavState state{kTestToken,
                     store_,
                     blocking,
                     nullptr,
                     [&] {
                       // Counted before the wait, so the test thread can see that an answer has
                       // started while it is still held.
                       ++answers_started;
                       answers_released.wait();
                     },
                     {},
                     &answers};
  constexpr const char* kQueryBody =
      "<C:addressbook-query xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">"
      "<D:prop><D:getetag/></D:prop></C:addressbook-query>";
  boost::asio::io_context io;
  std::vector<std::future<Response>> responses;
  // Declared outside the loop because the coroutines refer to it until their answers are complete.
  const std::optional<std::string> no_body_error;
  for (int i = 0; i < kRequests; ++i) {
    responses.push_back(boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<Response> {
          // A local of the coroutine, so it lives in the coroutine's frame until the awaited
          // answer is finished.
          const Request request = make_request("REPORT", "/addressbook/main/", kQueryBody);
          auto answer = respond(request, no_body_error, state);
          co_return co_await std::move(answer);
        },
        boost::asio::use_future));
  }
  // The requests wait on the pools; the work guard keeps the client's loop for their replies.
  auto client_work = boost::asio::make_work_guard(io);
  // The loop runs on its own thread because the test thread goes on to block on futures, which
  // could not become ready if it had to run the loop too.
  std::thread client([&io] { io.run(); });

  // The first answer is being written, and held there; the others wait for the answer pool.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls until the first answer reaches the hook. The deadline turns an answer that never starts
  // into a failed check instead of an endless wait.
  while (answers_started.load() < 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Exactly one: the only thread of the answer pool is held in the hook, so the other five cannot
  // have started.
  EXPECT_EQ(answers_started.load(), 1);
  // The job needs both the thread of the blocking pool and the store lock, so it finishes only if
  // the held answer occupies neither.
  auto store_job = boost::asio::post(blocking, boost::asio::use_future([&] {
                                       store_->locked([](db::Connection&) { return 0; });
                                       return answers_started.load();
                                     }));
  // An EXPECT, so that after a timeout the test still goes on to release the answers and join the
  // thread.
  EXPECT_EQ(store_job.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the store job waited for the answers to be written";
  // Frees the held answer and lets the later ones straight through, since a shared future stays
  // ready once it is set.
  release_answers.set_value();
  for (auto& response : responses) EXPECT_EQ(response.get().result_int(), 207);
  EXPECT_EQ(answers_started.load(), kRequests);
  // Without this the loop would never run out of work, and join would wait for ever.
  client_work.reset();
  client.join();
}

}  // namespace
}  // namespace kinroll::carddav
