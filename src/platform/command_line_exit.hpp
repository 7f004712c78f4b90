#pragma once
// Parsing a program's command line the way both programs answer it: --help and --version print
// and end with status 0, a usage error is reported on stderr with status 2.

#include <CLI/CLI.hpp>
#include <optional>

namespace kinroll::platform {

inline constexpr int kUsageStatus = 2;

// Nothing when the program is to go on; otherwise the status to exit with.
inline std::optional<int> parse_or_exit(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& success) {
    return app.exit(success);
  } catch (const CLI::ParseError& error) {
    app.exit(error);
    return kUsageStatus;
  }
  return std::nullopt;
}

}  // namespace kinroll::platform
