/*
 * Finds groups of contacts that share duplicate keys. add files each contact's id under its keys
 * in by_key_; groups then joins all holders of a key with a union-find, so that links through a
 * third contact count too, and sorts the result. shares answers from the same table for a single
 * set of keys.
 */
#include "ctl/duplicate_index.hpp"

#include <algorithm>
#include <map>
#include <tuple>

namespace kinroll::ctl {
namespace {

// Contacts joined into sets, each known by one of its members.
class DisjointSets {
 public:
  std::size_t find(std::size_t at) {
    while (parent_[at] != at) {
      // Points each visited entry at its grandparent, which keeps later walks short.
      parent_[at] = parent_[parent_[at]];
      at = parent_[at];
    }
    return at;
  }
  void join(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    // The lower index becomes the root, so a set's representative is the member that was indexed
    // first.
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }
  std::size_t make() {
    parent_.push_back(parent_.size());
    return parent_.size() - 1;
  }

 private:
  std::vector<std::size_t> parent_;
};

}  // namespace

DuplicateIndex::DuplicateIndex(const std::vector<StoredContact>& contacts) {
  for (const auto& contact : contacts) add(contact.raw.id, duplicate_keys(contact));
}

void DuplicateIndex::add(std::int64_t id, const std::vector<DuplicateKey>& keys) {
  for (const auto& key : keys) {
    auto& holders = by_key_[key.key];
    if (holders.ids.empty()) holders.reason = key.reason;
    // Looking at the last id alone is enough to keep a contact from being listed twice, because
    // all of its keys are added in one call and ids come in ascending order.
    if (holders.ids.empty() || holders.ids.back() != id) holders.ids.push_back(id);
  }
}

std::vector<DuplicateGroup> DuplicateIndex::groups() const {
  DisjointSets sets;
  std::unordered_map<std::int64_t, std::size_t> index_of;
  std::vector<std::int64_t> id_at;
  // Gives ids consecutive indexes on first sight, as DisjointSets works on positions; id_at leads
  // back from index to id.
  const auto index = [&](std::int64_t id) {
    const auto [found, fresh] = index_of.try_emplace(id, 0);
    if (fresh) {
      found->second = sets.make();
      id_at.push_back(id);
    }
    return found->second;
  };
  std::vector<const Holders*> shared;
  for (const auto& [key, holders] : by_key_) {
    // A key with one holder links nobody, so contacts that share nothing get no index and show up
    // in no group.
    if (holders.ids.size() < 2) continue;
    shared.push_back(&holders);
    const auto first = index(holders.ids.front());
    // Joining each holder to the first is enough: keys held by {3, 8} and {8, 9} end up as the one
    // group {3, 8, 9}.
    for (const auto id : holders.ids) sets.join(first, index(id));
  }

  // Each set under its first member's id.
  std::map<std::int64_t, DuplicateGroup> by_first;
  std::vector<std::int64_t> first_of(id_at.size());
  for (std::size_t i = 0; i < id_at.size(); ++i) {
    first_of[i] = id_at[sets.find(i)];
  }
  for (std::size_t i = 0; i < id_at.size(); ++i) by_first[first_of[i]].ids.push_back(id_at[i]);
  for (const auto* holders : shared) {
    // All holders of a key are in one set, so the first of them leads to the right group.
    const auto first = first_of[index_of.at(holders->ids.front())];
    by_first[first].reasons.push_back({holders->reason, holders->ids});
  }

  std::vector<DuplicateGroup> groups;
  groups.reserve(by_first.size());
  for (auto& [first, group] : by_first) {
    std::sort(group.ids.begin(), group.ids.end());
    // by_key_ is unordered; sorting gives the reasons the same order on each run.
    std::sort(group.reasons.begin(), group.reasons.end(), [](const auto& a, const auto& b) {
      return std::tie(a.text, a.ids) < std::tie(b.text, b.ids);
    });
    groups.push_back(std::move(group));
  }
  // By their first member: a set's representative is its first-indexed member, not its least id.
  std::sort(groups.begin(), groups.end(),
            [](const auto& a, const auto& b) { return a.ids.front() < b.ids.front(); });
  return groups;
}

bool DuplicateIndex::shares(const std::vector<DuplicateKey>& keys,
                            std::optional<std::int64_t> own) const {
  for (const auto& key : keys) {
    const auto found = by_key_.find(key.key);
    if (found == by_key_.end()) continue;
    for (const auto id : found->second.ids) {
      // With no `own`, as for a card not yet in the book, any holder counts.
      if (id != own) return true;
    }
  }
  return false;
}

}  // namespace kinroll::ctl
