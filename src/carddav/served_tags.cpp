#include "carddav/served_tags.hpp"

#include <algorithm>
#include <functional>
#include <limits>

namespace kinroll::carddav {

namespace {

bool by_id(const ServedTags::Entry& entry, std::int64_t id) {
  return entry.id < id;
}

// The newer of two tags of one raw contact: answers of different states may learn side by side.
bool newer(const ServedTags::Entry& a, const ServedTags::Entry& b) {
  return a.version != b.version ? a.version > b.version : a.updated_at >= b.updated_at;
}

}  // namespace

TagKey tag_key(std::int64_t version, std::int64_t updated_at, std::string_view uid) {
  return {version, updated_at, static_cast<std::uint32_t>(std::hash<std::string_view>{}(uid))};
}

std::optional<VcardTag> tag_of(std::string_view vcard, const EtagDigest& digest) {
  if (vcard.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return VcardTag{digest, static_cast<std::uint32_t>(vcard.size())};
}

std::optional<VcardTag> ServedTags::View::find(std::int64_t id, const TagKey& key) {
  if (!table_) return std::nullopt;
  const auto& table = *table_;
  const auto n = table.size();
  // Gallop forward from the last place found; an id behind it is searched from the start.
  std::size_t first = cursor_ < n && table[cursor_].id <= id ? cursor_ : 0;
  std::size_t last = first;
  std::size_t step = 1;
  while (last < n && table[last].id < id) {
    first = last + 1;
    last = first + step;
    step *= 2;
  }
  const auto begin = table.begin() + static_cast<std::ptrdiff_t>(first);
  const auto end = table.begin() + static_cast<std::ptrdiff_t>(std::min(last + 1, n));
  const auto at = std::lower_bound(begin, end, id, by_id);
  cursor_ = static_cast<std::size_t>(at - table.begin());
  if (at == table.end() || at->id != id || at->key() != key) return std::nullopt;
  return VcardTag{at->digest, at->vcard_size};
}

std::shared_ptr<const ServedTags::Table> ServedTags::current() const {
  std::lock_guard lock(swap_);
  return table_;
}

ServedTags::View ServedTags::view() const {
  return View(current());
}

void ServedTags::keep(std::vector<Entry> learnt) {
  if (learnt.empty()) return;
  // Of several tags of one raw contact, the newest. (An answer learns in id order.)
  const auto ascending = [](const Entry& a, const Entry& b) { return a.id < b.id; };
  if (!std::is_sorted(learnt.begin(), learnt.end(), ascending)) {
    std::stable_sort(learnt.begin(), learnt.end(), ascending);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < learnt.size(); ++i) {
    if (kept > 0 && learnt[kept - 1].id == learnt[i].id) {
      if (newer(learnt[i], learnt[kept - 1])) learnt[kept - 1] = learnt[i];
      continue;
    }
    learnt[kept++] = learnt[i];
  }
  learnt.resize(kept);

  std::lock_guard merge(merging_);
  const auto old = current();
  auto merged = std::make_shared<Table>();
  std::size_t added = 0;
  {
    auto at = old->begin();
    for (const auto& entry : learnt) {
      at = std::lower_bound(at, old->end(), entry.id, by_id);
      if (at == old->end() || at->id != entry.id) ++added;
    }
  }
  merged->reserve(old->size() + added);
  auto at = old->begin();
  for (const auto& entry : learnt) {
    const auto next = std::lower_bound(at, old->end(), entry.id, by_id);
    merged->insert(merged->end(), at, next);
    at = next;
    if (at != old->end() && at->id == entry.id) {
      merged->push_back(newer(entry, *at) ? entry : *at);
      ++at;
    } else {
      merged->push_back(entry);
    }
  }
  merged->insert(merged->end(), at, old->end());
  publish(std::move(merged));
}

void ServedTags::publish(std::shared_ptr<const Table> table) {
  {
    std::lock_guard swap(swap_);
    table_.swap(table);
  }
  // `table` now holds the old table: it goes with the last view of it, here or in a reader.
}

std::size_t ServedTags::size() const {
  return current()->size();
}

std::size_t ServedTags::bytes() const {
  return current()->capacity() * sizeof(Entry);
}

}  // namespace kinroll::carddav
