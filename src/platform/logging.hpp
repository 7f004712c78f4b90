#pragma once
// The process logger: one named spdlog logger per target, all on one stderr sink.

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace kinroll::platform {

inline constexpr const char* kLogMain = "kinroll";
inline constexpr const char* kLogCardDav = "kinroll::carddav";
inline constexpr const char* kLogCardDavServer = "kinroll::carddav::server";
inline constexpr const char* kLogEdsPush = "kinroll::eds_push";
inline constexpr const char* kLogEdsRegister = "kinroll::eds_register";
inline constexpr const char* kLogSecret = "kinroll::secret";

// Installs the loggers; later calls do nothing. The filter comes from SPDLOG_LEVEL (default info),
// the colour choice from KINROLL_LOG_STYLE: "never", "always", anything else automatic.
void init_logging();

// The logger of a target; spdlog's default logger before init_logging has run.
std::shared_ptr<spdlog::logger> logger(const std::string& target);

}  // namespace kinroll::platform
