// Long answers written in parts side by side: the parts are joined in slot order, byte for
// byte what the answer written whole would be.

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "carddav/contact_blocks.hpp"
#include "carddav/handler.hpp"
#include "carddav/multistatus.hpp"
#include "model/data_fields.hpp"
#include "platform/crypto.hpp"
#include "respond_now.hpp"
#include "store_fixture.hpp"
#include "test_token.hpp"

namespace kinroll::carddav {
namespace {

using kinroll::testing::kTestToken;

class CardDavSplitAnswerTest : public kinroll::testing::StoreTest {
 protected:
  // Stores 150 contacts with a phone each and a 20 KiB photo on every 25th (i = 0, 25, up to 125,
  // so six of them), which makes the answer long and its blocks very uneven in size. The uids are
  // read last, when all the contacts exist, and stay in snapshot order.
  void SetUp() override {
    for (int i = 0; i < 150; ++i) {
      const auto raw = add_raw("Person " + std::to_string(i));
      add_phone(raw, "+1 555 " + std::to_string(1000 + i), "+1555" + std::to_string(1000 + i));
      if (i % 25 == 0) {
        auto photo = kinroll::testing::new_row(raw, std::string(model::kMimePhoto));
        photo.data15 = model::Bytes(20 * 1024, static_cast<std::uint8_t>(i));
        store_->add_data(photo);
      }
    }
    for (const auto& resource : load_snapshot(*store_).resources) uids_.push_back(resource.uid);
  }

  // Passes one request to the handler and returns the answer's body as one string. A null `depth`
  // selects REPORT without the header; otherwise the method is PROPFIND with that Depth. The
  // status check is non-fatal, so the body is still compared after a wrong status.
  std::string answer(const CardDavState& state, const std::string& body, const char* depth) {
    Request request{depth ? http::verb::propfind : http::verb::report, "/addressbook/main/", 11};
    request.set(http::field::authorization,
                "Basic " + platform::base64_encode(std::string("quorvel:") + kTestToken));
    if (depth) request.set("Depth", depth);
    request.body() = body;
    // Comes after the body is set, since it derives Content-Length from it.
    request.prepare_payload();
    const auto response = kinroll::testing::respond_now(request, state);
    EXPECT_EQ(response.result_int(), 207);
    return response.body().joined();
  }

  std::vector<std::string> uids_;
};

// The writing thread waits, inside the first part, until a helper has written the last slot:
// the answer is then surely split, and still comes out as the whole one.
TEST_F(CardDavSplitAnswerTest, HelperWritesTheLastPartAndTheJoinIsTheWholeAnswer) {
  // Unknown uids first and last (their blocks are written by `missing`), and contacts named
  // within one part and across both.
  std::vector<std::string> uids{"first-unknown"};
  // Slots 1 to 150 name each contact once; with the 30 repeats and the two unknown uids there are
  // 182 slots, 0 to 181.
  uids.insert(uids.end(), uids_.begin(), uids_.end());
  for (int i = 0; i < 30; ++i) uids.push_back(uids_[static_cast<std::size_t>(i * 5)]);
  uids.push_back("last-unknown");

  // Builds the complete multistatus text and records which thread wrote the last slot. The rows
  // are loaded anew on each call, so the second run doesn't depend on what the first did with
  // them.
  const auto write = [&](BlockWriters writers, std::thread::id* last_writer) {
    auto loaded = load_named_rows(*store_, uids);
    std::mutex mutex;
    std::condition_variable last_written;
    bool last_done = false;
    std::string out = multistatus_begin();
    // This callback writes the slots without a contact, here 0 and 181, which may happen on two
    // threads at once. Each call appends only to the string it is handed.
    append_slot_blocks(
        out, loaded, ContactBlock::ReportWithAddressData,
        [&](std::string& to, std::size_t slot) {
          append_not_found_block(to, uids[slot]);
          // Guards last_done and *last_writer. The wait below releases it, so the writer of slot
          // 181 can get in.
          std::unique_lock lock(mutex);
          if (slot + 1 == uids.size()) {
            *last_writer = std::this_thread::get_id();
            last_done = true;
            last_written.notify_all();
          } else if (slot == 0 && writers.pool) {
            // The predicate covers a notification sent before the wait begins. After 30 seconds
            // without a helper the run goes on and fails the thread check below instead of
            // hanging. Without a pool the wait is skipped, as this thread then has to write the
            // last slot itself.
            last_written.wait_for(lock, std::chrono::seconds(30), [&] { return last_done; });
          }
        },
        writers);
    multistatus_end(out);
    return out;
  };
  std::thread::id whole_writer;
  const auto whole = write({}, &whole_writer);
  EXPECT_EQ(whole_writer, std::this_thread::get_id());

  // The pool has one thread, so a last writer other than the calling thread is this helper.
  boost::asio::thread_pool helpers(1);
  std::thread::id split_writer;
  const auto split = write({&helpers, 2}, &split_writer);
  EXPECT_NE(split_writer, std::this_thread::get_id()) << "no helper wrote the last part";
  EXPECT_EQ(split, whole);
}

// Every long answer, written on a two-thread answer pool, is the answer written whole.
TEST_F(CardDavSplitAnswerTest, LongAnswersOnTwoThreadsAreTheWholeAnswers) {
  std::string hrefs;
  for (const auto& uid : uids_) hrefs += "<D:href>/addressbook/main/" + uid + ".vcf</D:href>";
  // One contact is asked for twice, and one path lies outside the address book.
  hrefs += "<D:href>/addressbook/main/" + uids_[3] + ".vcf</D:href><D:href>/nowhere</D:href>";
  // Deleted after the hrefs were collected, so the multiget still names a contact that is gone.
  store_->delete_raw_contact(store_->get_raw_contact(1).id);
  const struct {
    const char* name;
    std::string body;
    const char* depth;
  } requests[] = {
      {"PROPFIND Depth 1", "", "1"},
      {"addressbook-query",
       "<C:addressbook-query xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">"
       "<D:prop><D:getetag/><C:address-data/></D:prop></C:addressbook-query>",
       nullptr},
      {"multiget",
       "<C:addressbook-multiget xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">"
       "<D:prop><D:getetag/><C:address-data/></D:prop>" +
           hrefs + "</C:addressbook-multiget>",
       nullptr},
      {"sync-collection",
       "<D:sync-collection xmlns:D=\"DAV:\"><D:sync-token/>"
       "<D:prop><D:getetag/></D:prop></D:sync-collection>",
       nullptr},
  };
  boost::asio::thread_pool blocking(1);
  boost::asio::thread_pool answers(2);
  const CardDavState whole_state{kTestToken, store_, blocking};
  CardDavState split_state{kTestToken, store_, blocking};
  // These two fields are the only difference between the two states.
  split_state.answers = &answers;
  split_state.answer_threads = 2;
  for (const auto& request : requests) {
    EXPECT_EQ(answer(split_state, request.body, request.depth),
              answer(whole_state, request.body, request.depth))
        << request.name;
  }
}

}  // namespace
}  // namespace kinroll::carddav
