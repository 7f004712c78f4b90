// Answers whose blocks are written in batches while their contacts are read, by the threads of
// the answer pool or by the reader: every block in slot order, byte for byte.

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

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

class CardDavBlockWritingTest : public kinroll::testing::StoreTest {
 protected:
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

  std::string answer(const CardDavState& state, const std::string& body, const char* depth) {
    Request request{depth ? http::verb::propfind : http::verb::report, "/addressbook/main/", 11};
    request.set(http::field::authorization,
                "Basic " + platform::base64_encode(std::string("quorvel:") + kTestToken));
    if (depth) request.set("Depth", depth);
    request.body() = body;
    request.prepare_payload();
    const auto response = kinroll::testing::respond_now(request, state);
    EXPECT_EQ(response.result_int(), 207);
    return response.body().joined();
  }

  std::vector<std::string> uids_;
};

// How contacts are cut into batches and how far the writing may fall behind.
struct BatchCase {
  const char* name;
  BatchLimits limits;
  bool pool;
};

class CardDavBatchTest : public CardDavBlockWritingTest,
                         public ::testing::WithParamInterface<BatchCase> {};

// However the contacts are cut into batches and whichever thread writes them, the answer has
// every block in slot order, byte for byte as each contact's resource gives it.
TEST_P(CardDavBatchTest, AnswerHasEveryBlockInSlotOrder) {
  // Unknown uids first and last, and contacts named again in later batches.
  std::vector<std::string> uids{"first-unknown"};
  uids.insert(uids.end(), uids_.begin(), uids_.end());
  for (int i = 0; i < 30; ++i) uids.push_back(uids_[static_cast<std::size_t>(i * 5)]);
  uids.push_back("last-unknown");

  std::string expected = multistatus_begin();
  for (const auto& resource : load_resources(*store_, uids)) {
    if (resource) {
      append_report_entry(expected, *resource, true);
    } else {
      append_not_found_block(expected, "unknown");
    }
  }
  expected += kMultistatusEnd;

  boost::asio::thread_pool pool(2);
  const auto& param = GetParam();
  auto writing = BlockWriting::create(ContactBlock::ReportWithAddressData,
                                      {param.pool ? &pool : nullptr}, param.limits);
  const auto slots = read_named(*store_, uids, *writing);
  writing->read_done();
  const auto answer = assemble_answer(
      multistatus_begin(), writing->finish(), slots,
      [](std::string& out, std::size_t) { append_not_found_block(out, "unknown"); },
      kMultistatusEnd);
  EXPECT_EQ(answer.joined(), expected);
  EXPECT_EQ(answer.size(), expected.size());
}

INSTANTIATE_TEST_SUITE_P(
    Batches, CardDavBatchTest,
    ::testing::Values(BatchCase{"OneBatch", {}, true}, BatchCase{"OneBatchNoPool", {}, false},
                      BatchCase{"ContactPerBatch", {1, 1, std::size_t{8} << 20}, true},
                      BatchCase{
                          "SevenPerBatch", {std::size_t{1} << 20, 7, std::size_t{8} << 20}, true},
                      // The reader keeps up by writing batches itself or waiting for the pool.
                      BatchCase{"ReaderKeepsUp", {std::size_t{1} << 20, 7, 1}, true},
                      BatchCase{"ReaderWritesAlone", {std::size_t{1} << 20, 7, 1}, false}),
    [](const ::testing::TestParamInfo<BatchCase>& info) { return info.param.name; });

// Every long answer, written on a two-thread answer pool, is the answer written without one.
TEST_F(CardDavBlockWritingTest, LongAnswersOnTwoThreadsAreTheWholeAnswers) {
  std::string hrefs;
  for (const auto& uid : uids_) hrefs += "<D:href>/addressbook/main/" + uid + ".vcf</D:href>";
  hrefs += "<D:href>/addressbook/main/" + uids_[3] + ".vcf</D:href><D:href>/nowhere</D:href>";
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
  split_state.answers = &answers;
  for (const auto& request : requests) {
    EXPECT_EQ(answer(split_state, request.body, request.depth),
              answer(whole_state, request.body, request.depth))
        << request.name;
  }
}

}  // namespace
}  // namespace kinroll::carddav
