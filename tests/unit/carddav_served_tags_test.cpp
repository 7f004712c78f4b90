// The ETags kept between answers: found only under the version, updated_at and uid they were
// learnt with, in whatever order they are asked for, and always the newest learnt.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "carddav/served_tags.hpp"

namespace kinroll::carddav {
namespace {

ServedTags::Entry entry(std::int64_t id, std::int64_t version, std::uint8_t mark,
                        std::string_view uid = "u") {
  const auto key = tag_key(version, 1000 + version, uid);
  return {id,
          key.version,
          key.updated_at,
          key.uid_check,
          static_cast<std::uint32_t>(100 + mark),
          EtagDigest{mark}};
}

std::optional<std::uint32_t> size_found(ServedTags::View& view, std::int64_t id,
                                        std::int64_t version, std::string_view uid = "u") {
  const auto tag = view.find(id, tag_key(version, 1000 + version, uid));
  if (!tag) return std::nullopt;
  EXPECT_EQ(tag->digest[0] + 100u, tag->vcard_size);
  return tag->vcard_size;
}

TEST(ServedTagsTest, AreFoundOnlyUnderWhatTheyWereLearntWith) {
  ServedTags tags;
  std::vector<ServedTags::Entry> learnt;
  for (std::int64_t id = 2; id <= 400; id += 2) learnt.push_back(entry(id, 1, id % 50));
  tags.keep(learnt);
  auto view = tags.view();
  // Ascending, with gaps; then backwards; then ids not kept.
  EXPECT_EQ(size_found(view, 2, 1), 102u);
  EXPECT_EQ(size_found(view, 4, 1), 104u);
  EXPECT_EQ(size_found(view, 398, 1), 148u);
  EXPECT_EQ(size_found(view, 100, 1), 100u);
  EXPECT_EQ(size_found(view, 52, 1), 102u);
  EXPECT_EQ(size_found(view, 53, 1), std::nullopt);
  EXPECT_EQ(size_found(view, 1, 1), std::nullopt);
  EXPECT_EQ(size_found(view, 402, 1), std::nullopt);
  // Another version, updated_at or uid is another vCard.
  EXPECT_EQ(size_found(view, 10, 2), std::nullopt);
  EXPECT_EQ(view.find(10, tag_key(1, 1002, "u")), std::nullopt);
  EXPECT_EQ(size_found(view, 10, 1, "v"), std::nullopt);
  EXPECT_EQ(tags.size(), 200u);
  EXPECT_EQ(tags.bytes(), 200u * sizeof(ServedTags::Entry));
}

TEST(ServedTagsTest, KeepTheNewestOfEachContactAndLeaveOlderViewsAsTheyWere) {
  ServedTags tags;
  tags.keep({entry(5, 3, 1), entry(9, 1, 2)});
  auto before = tags.view();
  // Learnt out of order, two of one contact at once, one older than the one kept.
  tags.keep({entry(7, 1, 3), entry(5, 4, 4), entry(1, 1, 5), entry(7, 2, 6), entry(9, 0, 7)});
  auto after = tags.view();
  EXPECT_EQ(size_found(after, 1, 1), 105u);
  EXPECT_EQ(size_found(after, 5, 4), 104u);
  EXPECT_EQ(size_found(after, 5, 3), std::nullopt);
  EXPECT_EQ(size_found(after, 7, 2), 106u);
  EXPECT_EQ(size_found(after, 9, 1), 102u);
  EXPECT_EQ(tags.size(), 4u);
  EXPECT_EQ(size_found(before, 5, 3), 101u);
  EXPECT_EQ(size_found(before, 7, 2), std::nullopt);
}

}  // namespace
}  // namespace kinroll::carddav
