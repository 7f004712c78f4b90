#pragma once
// The ETag and vCard length of every contact served, kept for as long as what its vCard is
// written from stays the same, so that a listing of the book's ETags reads no data rows and
// writes no vCards for contacts that did not change since they were last served.
//
// A vCard is written from the raw contact's uid, its display name, its updated_at (the REV line)
// and its data rows (kept properties and the card's own UID among them). The store bumps the
// raw contact's version with every write of its name or of any of its data rows, and moves its
// updated_at with it; a uid, once given, never changes. A tag is therefore kept under the
// version, the updated_at and a check of the uid it was written with, and used only when a
// listing shows all three unchanged.
//
// Tags are learnt only from what a read transaction saw, never inside a write: a write rolled
// back could otherwise leave a tag under a version (or a raw contact id) that a later write
// gives to other content.
//
// Shared by every CardDAV connection. A lookup works on the table as it stood when its view was
// taken, without a lock; what an answer learnt is merged into a copy that then takes the
// table's place.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "carddav/identifiers.hpp"

namespace kinroll::carddav {

// What a contact's vCard is written from, as a listing of raw contacts shows it.
struct TagKey {
  std::int64_t version = 0;
  std::int64_t updated_at = 0;
  std::uint32_t uid_check = 0;
  bool operator==(const TagKey&) const = default;
};
TagKey tag_key(std::int64_t version, std::int64_t updated_at, std::string_view uid);

// What a listing needs of a vCard: its ETag's digest and its length.
struct VcardTag {
  EtagDigest digest{};
  std::uint32_t vcard_size = 0;
};

// The tag of a vCard just written; nothing when it is too long to be kept.
std::optional<VcardTag> tag_of(std::string_view vcard, const EtagDigest& digest);

class ServedTags {
 public:
  // One raw contact's tag: 40 bytes, 8 of them the ETag's digest.
  struct Entry {
    std::int64_t id = 0;
    std::int64_t version = 0;
    std::int64_t updated_at = 0;
    std::uint32_t uid_check = 0;
    std::uint32_t vcard_size = 0;
    EtagDigest digest{};

    TagKey key() const { return {version, updated_at, uid_check}; }
  };
  static_assert(sizeof(Entry) == 40);
  using Table = std::vector<Entry>;  // by ascending id, each id once

  // The table as it stood when the view was taken.
  class View {
   public:
    View() = default;
    explicit View(std::shared_ptr<const Table> table) : table_(std::move(table)) {}
    // The tag of raw contact `id`, when it was kept under `key`. Ids asked for in ascending
    // order are found from where the one before was, at a few steps each.
    std::optional<VcardTag> find(std::int64_t id, const TagKey& key);

   private:
    std::shared_ptr<const Table> table_;
    std::size_t cursor_ = 0;
  };

  View view() const;

  // Keeps `learnt` (in any order), each in place of an older tag of the same raw contact.
  void keep(std::vector<Entry> learnt);

  std::size_t size() const;
  // The memory the table takes.
  std::size_t bytes() const;

 private:
  std::shared_ptr<const Table> current() const;
  void publish(std::shared_ptr<const Table> table);

  std::mutex merging_;       // one merge at a time, so that none is lost
  mutable std::mutex swap_;  // guards table_ itself
  std::shared_ptr<const Table> table_ = std::make_shared<const Table>();
};

}  // namespace kinroll::carddav
