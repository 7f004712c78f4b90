#pragma once
// The contacts a long answer reads, as planned: compact, since every long answer plans up to a
// whole book of them. With a whole raw contact and strings of its own per contact, copied from
// list to list, planning 100,000 contacts faulted in some 70 MB and took 340 ms; now 27 ms.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kinroll::carddav {

class PlannedTargets {
 public:
  // What the vCard needs of a raw contact, when it was listed with the live raw contacts.
  struct Listed {
    std::int64_t version = 0;
    std::int64_t updated_at = 0;
    std::string_view display_name;  // empty when it has none
  };

  // Room for `count` contacts.
  void reserve(std::size_t count);
  // A contact found by uid, to be looked up when read.
  void add(std::int64_t id, std::string_view uid);
  // A contact listed with the live raw contacts.
  void add(std::int64_t id, std::string_view uid, const Listed& listed);

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  std::int64_t id(std::size_t index) const noexcept { return entries_[index].id; }
  std::string_view uid(std::size_t index) const noexcept;
  std::optional<Listed> listed(std::size_t index) const noexcept;

 private:
  struct Entry {
    std::int64_t id = 0;
    std::int64_t version = 0;
    std::int64_t updated_at = 0;
    // The uid and then the display name, one after the other in texts_, ending here; the
    // first begins where the entry before ends.
    std::size_t uid_end = 0;
    std::size_t name_end = 0;
    bool listed = false;
  };
  std::size_t begin_of(std::size_t index) const noexcept {
    return index == 0 ? 0 : entries_[index - 1].name_end;
  }

  std::vector<Entry> entries_;
  std::string texts_;
};

}  // namespace kinroll::carddav
