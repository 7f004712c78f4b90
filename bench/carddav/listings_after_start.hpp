#pragma once
// Listings of every contact's ETag (PROPFIND Depth 1, sync-collection from no token without
// vCards) on a daemon started on a book that was served before: the first listing after the
// start, which finds nothing known yet, and the ones after it.

#include <cstddef>
#include <filesystem>
#include <vector>

namespace kinroll::bench_carddav {

struct ListingsAfterStart {
  std::vector<double> first_propfind, first_sync;  // ms, the first request after a start
  std::vector<double> again_propfind, again_sync;  // ms, later ones
  // The daemon's resident memory before the first listing and after the last one, after the
  // trimmer ran (MiB); what the listings left behind.
  std::vector<double> kept_mib;
};

// `starts` daemons one after another, each on a copy of `served` (a database whose `contacts`
// contacts have their uids); half begin with a PROPFIND, half with a sync-collection.
ListingsAfterStart listings_after_start(const std::filesystem::path& served, std::size_t contacts,
                                        int starts);

}  // namespace kinroll::bench_carddav
