/*
 * Packs contacts into fixed-size entries and one string that holds their texts end to end. Since
 * an entry begins where the one before it ends, contacts can only be appended. Views handed out
 * point into that string and last only until the next add or reserve.
 */
#include "carddav/planned_targets.hpp"

namespace kinroll::carddav {

namespace {

// A uid and a display name are some 60 bytes together.
constexpr std::size_t kTextRoom = 64;

}  // namespace

void PlannedTargets::reserve(std::size_t count) {
  entries_.reserve(count);
  texts_.reserve(count * kTextRoom);
}

void PlannedTargets::add(std::int64_t id, std::string_view uid) {
  texts_.append(uid);
  // Equal ends mean an empty name: "ab" named "Cy" ends at 2 and 4, then a bare "d" at 5 and 5.
  entries_.push_back({id, 0, 0, texts_.size(), texts_.size(), false});
}

void PlannedTargets::add(std::int64_t id, std::string_view uid, const Listed& listed) {
  texts_.append(uid);
  const auto uid_end = texts_.size();
  texts_.append(listed.display_name);
  entries_.push_back({id, listed.version, listed.updated_at, uid_end, texts_.size(), true});
}

std::string_view PlannedTargets::uid(std::size_t index) const noexcept {
  const auto begin = begin_of(index);
  return std::string_view(texts_).substr(begin, entries_[index].uid_end - begin);
}

std::optional<PlannedTargets::Listed> PlannedTargets::listed(std::size_t index) const noexcept {
  const auto& entry = entries_[index];
  if (!entry.listed) return std::nullopt;
  return Listed{entry.version, entry.updated_at,
                std::string_view(texts_).substr(entry.uid_end, entry.name_end - entry.uid_end)};
}

}  // namespace kinroll::carddav
