// The write-ahead log stays bounded: a hundred batches sent at once, as a client importing in
// parallel sends them, keep it near its size limit, and it is never left larger.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "batch_ops.hpp"
#include "db/schema.hpp"
#include "model/data_fields.hpp"
#include "service_fixture.hpp"

namespace kinroll::testing {
namespace {

using namespace std::chrono_literals;

// What one commit past the limit may add before the log is cut back: a batch (about 2 MiB of
// pages here) and its index pages, twice over.
constexpr std::uintmax_t kMargin = std::uintmax_t{8} << 20;

using WalBoundTest = ServiceTest;

TEST_F(WalBoundTest, AHundredConcurrentBatchesKeepTheLogNearItsLimit) {
  constexpr int kBatches = 100;
  constexpr int kContacts = 250;  // per batch, each with a note of 2 KiB
  const std::filesystem::path wal = harness_.db_path().string() + "-wal";
  const auto log_size = [&] {
    std::error_code ignored;
    const auto size = std::filesystem::file_size(wal, ignored);
    return ignored ? std::uintmax_t{0} : size;
  };

  // From several clients, each within the calls a client may have waiting.
  constexpr int kClients = 4;
  std::vector<std::unique_ptr<BusClient>> clients;
  for (int k = 0; k < kClients; ++k) {
    clients.push_back(std::make_unique<BusClient>(harness_.bus().address()));
  }
  for (int b = 0; b < kBatches; ++b) {
    clients[b % kClients]->send(
        harness_.new_call(
            "ApplyBatch",
            [b](batch::Writer& w) {
              std::vector<batch::Op> ops;
              for (int c = 0; c < kContacts; ++c) {
                const auto name = std::to_string(b) + "/" + std::to_string(c);
                ops.push_back({"insert_raw", "", {{"display_name", batch::text(name)}}});
                ops.push_back({"add_data",
                               "@" + std::to_string(c),
                               {{"mimetype", batch::text(std::string(model::kMimeNote))},
                                {"note", batch::text(std::string(2048, 'n'))}}});
              }
              batch::append_ops(w, ops);
            }),
        120s);
  }
  constexpr std::size_t kEach = kBatches / kClients;
  const auto answered = [&] {
    std::size_t count = 0;
    for (auto& client : clients) count += client->wait_for(kEach, 5ms).size();
    return count;
  };
  std::uintmax_t largest = 0;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (answered() < std::size_t{kBatches} && std::chrono::steady_clock::now() < deadline) {
    largest = std::max(largest, log_size());
  }
  for (auto& client : clients) {
    const auto& replies = client->wait_for(kEach, 0ms);
    ASSERT_EQ(replies.size(), kEach);
    for (const auto& reply : replies) ASSERT_EQ(describe(reply.get()), "return");
  }
  const auto after = log_size();
  largest = std::max(largest, after);

  const auto bound = static_cast<std::uintmax_t>(db::kLogSizeLimit) + kMargin;
  EXPECT_LE(largest, bound);
  EXPECT_LE(after, bound);
  EXPECT_EQ(db_int("SELECT count(*) FROM raw_contacts"), kBatches * kContacts);
}

}  // namespace
}  // namespace kinroll::testing
