#pragma once
// The normalised numbers of phone rows written before the daemon computed them: such a row has
// none, or the digits-only form of its number that kinrollctl used to send.

#include <cstdint>

#include "db/contact_store.hpp"

namespace kinroll::db {

// How many phone rows one step looks at under the store lock.
inline constexpr std::int64_t kNormalizedPhonesStep = 500;

// Gives each such row the normalised number of the store's phone region, when that differs,
// in steps of kNormalizedPhonesStep rows, each its own transaction under the store lock. Only
// data4 and the version of its raw contact (whose served card shows it) change: not the row's
// data_version, the counter or the change log, as the number itself did not change. Once done
// for a region the store says so, and does
// nothing while the region stays. Returns how many rows changed. Throws StoreError.
std::int64_t complete_normalized_phones(ContactStore& store);

}  // namespace kinroll::db
