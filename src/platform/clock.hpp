#pragma once

#include <chrono>
#include <cstdint>

namespace kinroll::platform {

// Wall-clock milliseconds since the Unix epoch; 0 for a clock before the epoch.
inline std::int64_t now_millis() {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return since_epoch.count() < 0 ? 0 : since_epoch.count();
}

}  // namespace kinroll::platform
