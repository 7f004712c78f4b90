// A card read and stored, then served, then read and stored again, is served byte for byte the
// same: sync tools and the desktop compare what they sent with what they read back, and a card
// that keeps changing makes them loop. Over the cards of real programs beside the project and
// the vCard reader's fuzz seeds and regression inputs.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db/raw_contacts.hpp"
#include "vcard/card_reader.hpp"
#include "vcard/vcard_serialize.hpp"

namespace kinroll::vcard {
namespace {

namespace fs = std::filesystem;

// The card as an import stores it, served as the CardDAV server serves it.
std::string serve(const ReadCard& card) {
  db::RawContact raw;
  raw.display_name = card.display_name;
  raw.updated_at = 1706745599000;
  return serialize_vcard("0f1e2d3c-0000-4000-8000-000000000001", raw, stored_rows(card, 1));
}

std::vector<fs::path> files_in(const std::vector<fs::path>& folders) {
  std::vector<fs::path> files;
  for (const auto& folder : folders) {
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.is_regular_file() && entry.path().extension() != ".md") files.push_back(entry);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

void expect_fixed_points(const std::vector<fs::path>& files) {
  std::size_t cards = 0;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    for (const CardResult& result : read_cards(text.str())) {
      const auto* card = std::get_if<ReadCard>(&result);
      if (card == nullptr) continue;
      ++cards;
      const std::string once = serve(*card);
      const auto again = read_cards(once);
      ASSERT_EQ(again.size(), 1u) << file << ":" << card->line;
      ASSERT_TRUE(std::holds_alternative<ReadCard>(again.front())) << file << ":" << card->line;
      EXPECT_EQ(serve(std::get<ReadCard>(again.front())), once) << file << ":" << card->line;
    }
  }
  EXPECT_GT(cards, 0u);
}

TEST(VcardFixedPoint, CardsOfRealPrograms) {
  std::vector<fs::path> files;
  for (const char* folder :
       {KINROLL_SOURCE_DIR "/../shared/vcards", KINROLL_SOURCE_DIR "/../../shared/vcards"}) {
    if (files.empty()) files = files_in({folder});
  }
  if (files.empty()) GTEST_SKIP() << "the shared vCard samples are absent";
  expect_fixed_points(files);
}

TEST(VcardFixedPoint, FuzzSeedsAndRegressions) {
  expect_fixed_points(files_in({KINROLL_SOURCE_DIR "/fuzz/corpus/vcard_reader",
                                KINROLL_SOURCE_DIR "/fuzz/regressions/vcard_reader"}));
}

}  // namespace
}  // namespace kinroll::vcard
