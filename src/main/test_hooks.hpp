#pragma once
// Test hooks: settings that only this project's tests make, through the environment, read once
// at start. They shrink the CardDAV server's bounds so that a test of a timeout or of the body
// budget takes seconds instead of minutes. Each one in effect is logged at warn level.
//
//   KINROLL_TEST_HEADER_TIMEOUT_MS   the bound on a request header, in milliseconds
//   KINROLL_TEST_IDLE_TIMEOUT_MS     the bound on an idle authenticated connection
//   KINROLL_TEST_TRANSFER_GRACE_MS   the grace of a body or an answer before the least rate
//   KINROLL_TEST_BODY_BUDGET_BYTES   the budget of request bodies being read
//
// A value that is not a decimal number from 1 to 10^9 leaves the production bound.

#include <cstdint>

#include "carddav/connection_bounds.hpp"

namespace kinroll {

struct CardDavLimits {
  carddav::ConnectionBounds bounds;
  std::uint64_t body_budget;
};

CardDavLimits carddav_limits_with_test_hooks();

}  // namespace kinroll
