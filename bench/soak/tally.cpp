/*
 * Counts outcomes per kind for many threads under one mutex. snapshot() copies all the maps at
 * once, so a reader gets figures that belong together and works on them without the lock.
 */
#include "tally.hpp"

namespace kinroll::soak {

namespace {

constexpr std::size_t kDetailBytes = 300;

}  // namespace

std::uint64_t Tally::Counts::total_errors() const {
  std::uint64_t total = 0;
  for (const auto& [kind, count] : errors) total += count;
  return total;
}

void Tally::request(const std::string& kind) {
  const std::lock_guard lock(mutex_);
  ++counts_.requests[kind];
}

void Tally::error(const std::string& kind, const std::string& what, const std::string& detail) {
  const auto key = kind + ": " + what;
  const std::lock_guard lock(mutex_);
  // A new key starts at zero, so a count of 1 marks its first error.
  if (++counts_.errors[key] == 1) counts_.first_error[key] = detail.substr(0, kDetailBytes);
}

Tally::Counts Tally::snapshot() const {
  const std::lock_guard lock(mutex_);
  return counts_;
}

std::string group_of(const std::string& kind) {
  return kind.substr(0, kind.find(' '));
}

}  // namespace kinroll::soak
