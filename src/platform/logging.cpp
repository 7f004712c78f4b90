/*
 * Builds one stderr sink shared by a named spdlog logger per target and finds those loggers by
 * name. An unknown target falls back to the default logger, which is the main one once
 * init_logging has run.
 */
#include "platform/logging.hpp"

#include <spdlog/cfg/env.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdlib>
#include <string_view>

namespace kinroll::platform {

namespace {
spdlog::color_mode color_mode_from_env() {
  const char* style = std::getenv("KINROLL_LOG_STYLE");
  // getenv returns null for an unset variable, and a string_view must not be built from null.
  const std::string_view value = style ? style : "";
  if (value == "never") return spdlog::color_mode::never;
  if (value == "always") return spdlog::color_mode::always;
  return spdlog::color_mode::automatic;
}
}  // namespace

void init_logging() {
  // The main logger's presence marks the set-up as done; registering a name twice would make
  // spdlog throw.
  if (spdlog::get(kLogMain)) return;
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(color_mode_from_env());
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v", spdlog::pattern_time_type::utc));
  for (const char* target :
       {kLogMain, kLogCardDav, kLogCardDavServer, kLogEdsPush, kLogEdsRegister, kLogSecret}) {
    auto log = std::make_shared<spdlog::logger>(target, sink);
    log->set_level(spdlog::level::info);
    // Trace is the lowest level, so each message written is flushed at once.
    log->flush_on(spdlog::level::trace);
    spdlog::register_logger(log);
  }
  spdlog::set_default_logger(spdlog::get(kLogMain));
  // Has to follow the loop, whose set_level(info) would otherwise overwrite the levels from the
  // environment.
  spdlog::cfg::load_env_levels();
}

std::shared_ptr<spdlog::logger> logger(const std::string& target) {
  auto log = spdlog::get(target);
  return log ? log : spdlog::default_logger();
}

}  // namespace kinroll::platform
