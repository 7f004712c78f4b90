// Answers read and written in parts side by side, each part's blocks written as its contacts are
// read: every block in slot order, byte for byte.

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
        // Some so big that the blocks of a part with their vCards fill more than one text.
        const std::size_t size = i % 50 == 0 ? 1536 * 1024 : 20 * 1024;
        photo.data15 = model::Bytes(size, static_cast<std::uint8_t>(i));
        store_->add_data(photo);
      }
    }
    for (const auto& resource : load_snapshot(*store_).resources) uids_.push_back(resource.uid);
  }

  // A null depth makes the request a REPORT, anything else a PROPFIND with that Depth header. The
  // request goes to the handler without a socket, and the body is joined into one string so that
  // two answers can be compared whole.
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

// Which contacts an answer names, and whether its parts are read side by side.
struct PartsCase {
  const char* name;
  bool many;  // enough to scan the book rather than look each one up
  bool pool;
  bool readers_busy;  // another session has the readers: read whole under the store lock
};

class CardDavPartsTest : public CardDavBlockWritingTest,
                         public ::testing::WithParamInterface<PartsCase> {};

// Whichever thread reads and writes each part, the answer has every block in slot order, byte
// for byte as each contact's resource gives it.
TEST_P(CardDavPartsTest, AnswerHasEveryBlockInSlotOrder) {
  const auto& param = GetParam();
  // Unknown uids first and last, and contacts named again in the other part.
  std::vector<std::string> uids{"first-unknown"};
  const std::size_t named = param.many ? uids_.size() : 6;
  for (std::size_t i = 0; i < named; ++i) uids.push_back(uids_[i * uids_.size() / named]);
  for (std::size_t i = 0; i < (param.many ? 30u : 3u); ++i) uids.push_back(uids_[i * 47 % 150]);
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
  std::optional<db::ReadSession> busy;
  if (param.readers_busy) busy.emplace(store_->begin_reads());
  auto plan_of = [&](db::ContactStore& store) { return plan_named(store, uids); };
  auto planned = plan_answer(*store_, plan_of, ContactBlock::ReportWithAddressData, nullptr);
  auto& plan = planned.plan;
  EXPECT_EQ(plan.listed, param.many);
  ASSERT_EQ(planned.read.has_value(), param.readers_busy);
  ASSERT_EQ(plan.part_ends.size(), param.readers_busy ? 1u : 2u);
  const auto blocks = planned.read
                          ? write_read(*planned.read, ContactBlock::ReportWithAddressData, nullptr)
                          : write_parts(plan, ContactBlock::ReportWithAddressData,
                                        param.pool ? &pool : nullptr, nullptr);
  const auto answer = assemble_answer(
      multistatus_begin(), blocks, plan.target_of_slot,
      [](std::string& out, std::size_t) { append_not_found_block(out, "unknown"); },
      kMultistatusEnd);
  EXPECT_EQ(answer.joined(), expected);
  EXPECT_EQ(answer.size(), expected.size());
}

INSTANTIATE_TEST_SUITE_P(Parts, CardDavPartsTest,
                         ::testing::Values(PartsCase{"ManyOnTwoThreads", true, true, false},
                                           PartsCase{"ManyOnOneThread", true, false, false},
                                           PartsCase{"FewOnTwoThreads", false, true, false},
                                           PartsCase{"FewOnOneThread", false, false, false},
                                           PartsCase{"ManyWhileReadersAreBusy", true, false, true},
                                           PartsCase{"FewWhileReadersAreBusy", false, false, true}),
                         [](const ::testing::TestParamInfo<PartsCase>& tested) {
                           return tested.param.name;
                         });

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
  // With the ETags served kept: the first answer learns them, the second is written from them.
  CardDavState tagged_state = split_state;
  tagged_state.tags = std::make_shared<ServedTags>();
  std::vector<std::string> wholes;
  for (const auto& request : requests) {
    const auto& whole = wholes.emplace_back(answer(whole_state, request.body, request.depth));
    EXPECT_EQ(answer(split_state, request.body, request.depth), whole) << request.name;
    EXPECT_EQ(answer(tagged_state, request.body, request.depth), whole) << request.name;
    EXPECT_EQ(answer(tagged_state, request.body, request.depth), whole) << request.name;
  }
  EXPECT_EQ(tagged_state.tags->size(), uids_.size() - 1);
  // While another session has the readers, answers are read under the store lock, and written
  // from the tags all the same.
  const auto busy = store_->begin_reads();
  for (std::size_t i = 0; i < std::size(requests); ++i) {
    EXPECT_EQ(answer(tagged_state, requests[i].body, requests[i].depth), wholes[i])
        << requests[i].name << " while the readers are busy";
  }
}

// An answer without vCards is written from the kept tags of the contacts they know, their data
// rows unread: a change made behind the store's back (no new version) shows in the answer that
// learns the tags, and not in the next one, though it does in an answer read without tags.
TEST_F(CardDavBlockWritingTest, AnswersWithoutVcardsAreWrittenFromTheKeptTags) {
  const struct {
    const char* name;
    const char* body;
    const char* depth;
  } requests[] = {
      {"PROPFIND Depth 1", "", "1"},
      {"sync-collection",
       "<D:sync-collection xmlns:D=\"DAV:\"><D:sync-token/>"
       "<D:prop><D:getetag/></D:prop></D:sync-collection>",
       nullptr},
  };
  const std::string phones =
      " WHERE mimetype = '" + std::string(kinroll::testing::kPhoneMime) + "'";
  boost::asio::thread_pool blocking(1);
  boost::asio::thread_pool answers(2);
  CardDavState plain{kTestToken, store_, blocking};
  plain.answers = &answers;
  // On the readers, and under the store lock while another session has them.
  for (const bool readers_busy : {false, true}) {
    std::optional<db::ReadSession> busy;
    if (readers_busy) busy.emplace(store_->begin_reads());
    for (const auto& request : requests) {
      const std::string name = std::string(request.name) + (readers_busy ? ", readers busy" : "");
      CardDavState tagged = plain;
      tagged.tags = std::make_shared<ServedTags>();
      const auto before = answer(plain, request.body, request.depth);
      exec("UPDATE data SET data1 = data1 || '9'" + phones);
      const auto changed = answer(plain, request.body, request.depth);
      ASSERT_NE(changed, before) << name;
      EXPECT_EQ(answer(tagged, request.body, request.depth), changed) << name;
      exec("UPDATE data SET data1 = substr(data1, 1, length(data1) - 1)" + phones);
      ASSERT_EQ(answer(plain, request.body, request.depth), before) << name;
      EXPECT_EQ(answer(tagged, request.body, request.depth), changed)
          << name << ": the rows were read again";
    }
  }
}

}  // namespace
}  // namespace kinroll::carddav
