#pragma once
// Contacts by the duplicate keys they hold: the groups of contacts joined by shared keys, and
// whether a card shares a key with a contact in the book. Built in one pass over the contacts;
// no contact is ever compared with every other.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ctl/duplicate_keys.hpp"

namespace kinroll::ctl {

// Contacts that look like one person, and why.
struct DuplicateGroup {
  struct Reason {
    std::string text;               // "same e-mail address ann@example.org"
    std::vector<std::int64_t> ids;  // the contacts it holds for, ascending
  };
  std::vector<std::int64_t> ids;  // ascending
  std::vector<Reason> reasons;    // by their text
};

class DuplicateIndex {
 public:
  DuplicateIndex() = default;
  // Every contact of `contacts` by its keys.
  explicit DuplicateIndex(const std::vector<StoredContact>& contacts);

  // A contact's keys; contacts are added by ascending id.
  void add(std::int64_t id, const std::vector<DuplicateKey>& keys);

  // The groups of contacts that share keys, directly or through another member, by their first
  // id.
  std::vector<DuplicateGroup> groups() const;

  // Whether a contact other than `own` holds one of `keys`.
  bool shares(const std::vector<DuplicateKey>& keys, std::optional<std::int64_t> own) const;

 private:
  struct Holders {
    std::string reason;  // as the first holder says it
    std::vector<std::int64_t> ids;
  };
  std::unordered_map<std::string, Holders> by_key_;
};

}  // namespace kinroll::ctl
