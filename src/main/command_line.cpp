/*
 * Answers the command line before the daemon starts, and ends the help text with the paths and
 * phone region that apply to the calling user. files_text gathers these through resolve_app_paths
 * and resolve_region, and handle_command_line hands it to CLI11 as the footer.
 */
#include "main/command_line.hpp"

#include <CLI/CLI.hpp>
#include <string>

#include "main/app_paths.hpp"
#include "phone/phone_region.hpp"
#include "platform/command_line_exit.hpp"
#include "platform/path_text.hpp"
#include "version.hpp"

namespace kinroll {

namespace {

std::string line(const char* what, const std::filesystem::path& path) {
  return std::string("  ") + what + platform::display_path(path) + "\n";
}

// The files of the user who asks, as the daemon would resolve them now.
std::string files_text() {
  std::string text = "\nFiles:\n";
  // A failure must not cost the user the rest of the help: lines added before the exception stay,
  // and its message follows them.
  try {
    const auto paths = resolve_app_paths();
    text += line("address book:       ", paths.db_path);
    text += line("daemon lock:        ", paths.lock_file);
    text += line("CardDAV token:      ", paths.token_path);
    // Both branches of the conditional need one type, so the placeholder is wrapped in a path too.
    text +=
        line("CardDAV port:       ",
             paths.port_file ? *paths.port_file : std::filesystem::path("(no XDG_RUNTIME_DIR)"));
    text += line("port of last run:   ", paths.last_port_file);
    // The asterisk is only text for the reader; no directory is searched here.
    text += line("EDS source files:   ", paths.eds_sources_dir / "quorvel-contacts*.source");
    text += line("EDS opt-out marker: ", paths.opt_out_marker);
    text += line("CardDAV read-only:  ", paths.read_only_marker);
    text += line("phone region:       ", paths.phone_region_file);
    text += "\nPhone numbers without a country code are read as numbers of:\n  " +
            phone::describe(phone::resolve_region(paths.phone_region_file)) + "\n";
  } catch (const std::exception& error) {
    text += std::string("  (cannot be resolved: ") + error.what() + ")\n";
  }
  return text;
}

}  // namespace

std::optional<int> handle_command_line(int argc, char** argv) {
  // Without arguments there is nothing to parse, so the daemon's normal start skips building the
  // parser.
  if (argc <= 1) return std::nullopt;
  CLI::App app(
      "kinroll: the Quorvel Contacts daemon. It keeps your address book and serves it on the "
      "session bus as org.quorvel.Contacts1 and over CardDAV on 127.0.0.1 (which may change it "
      "too, "
      "unless made read-only), and registers it with Evolution Data Server. The session bus or the "
      "systemd user unit "
      "kinroll.service starts it; use kinrollctl(1) to work with the address book.",
      "kinroll");
  app.set_version_flag("--version", "kinroll " + std::string(kVersion));
  // Passed as a callback, so the paths are resolved only when the footer is needed, not for
  // --version or a usage error.
  app.footer([] { return files_text(); });
  return platform::parse_or_exit(app, argc, argv);
}

}  // namespace kinroll
