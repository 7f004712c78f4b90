#pragma once
// duplicates and merge: contacts that are probably one person, and making them one.

#include <cstdint>
#include <vector>

namespace kinroll::ctl {

int run_duplicates(bool json);

struct MergeOptions {
  std::vector<std::uint32_t> ids;  // the first one is kept
  bool dry_run = false;
};
int run_merge(const MergeOptions& options);

}  // namespace kinroll::ctl
