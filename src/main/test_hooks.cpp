#include "main/test_hooks.hpp"

#include <cstdlib>
#include <optional>

#include "carddav/body_budget.hpp"
#include "platform/decimal.hpp"
#include "platform/logging.hpp"

namespace kinroll {

namespace {

// Larger values are no use to a test, and would overflow the clock's arithmetic.
constexpr std::uint64_t kMaxHookValue = 1'000'000'000;

// The hook `name` when it is set to a positive number.
std::optional<std::uint64_t> hook(const char* name) {
  const char* text = std::getenv(name);
  if (!text) return std::nullopt;
  const auto value = platform::parse_u64(text);
  if (!value || *value == 0 || *value > kMaxHookValue) return std::nullopt;
  platform::logger(platform::kLogMain)->warn("test hook in effect: {}={}", name, *value);
  return value;
}

void apply(const char* name, std::chrono::milliseconds& bound) {
  if (const auto value = hook(name))
    bound = std::chrono::milliseconds(static_cast<std::int64_t>(*value));
}

}  // namespace

CardDavLimits carddav_limits_with_test_hooks() {
  CardDavLimits limits{{}, carddav::BodyBudget::kDefaultBytes};
  apply("KINROLL_TEST_HEADER_TIMEOUT_MS", limits.bounds.header);
  apply("KINROLL_TEST_IDLE_TIMEOUT_MS", limits.bounds.idle);
  apply("KINROLL_TEST_TRANSFER_GRACE_MS", limits.bounds.transfer_grace);
  if (const auto value = hook("KINROLL_TEST_BODY_BUDGET_BYTES")) limits.body_budget = *value;
  return limits;
}

}  // namespace kinroll
