/*
 * Writes a bus configuration into the temporary directory, starts dbus-daemon on it and learns the
 * address from the daemon's own output. The constructor returns only after that address has been
 * printed, so clients can connect at once.
 */
#include "private_bus.hpp"

#include <stdexcept>

namespace kinroll::testing {

PrivateBus::PrivateBus() : PrivateBus({}, Environment{{"PATH", "/usr/bin:/bin"}}) {}

PrivateBus::PrivateBus(const std::filesystem::path& service_dir, const Environment& environment,
                       bool desktop_limits) {
  // An empty path leaves the element out altogether, so the bus has no place to look for
  // activatable services.
  const std::string service_dirs =
      service_dir.empty() ? "" : "  <servicedir>" + service_dir.string() + "</servicedir>\n";
  const std::string limits = desktop_limits
                                 ? "  <limit name=\"max_incoming_bytes\">1000000000</limit>\n"
                                   "  <limit name=\"max_outgoing_bytes\">1000000000</limit>\n"
                                   "  <limit name=\"max_message_size\">1000000000</limit>\n"
                                   "  <limit name=\"max_replies_per_connection\">50000</limit>\n"
                                 : "";
  const auto socket = dir_.path() / "bus";
  const auto config = dir_.path() / "session.conf";
  // The policy lets a client own any name, which is what allows the fakes to take the names of
  // real services.
  write_file(config,
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig>\n"
             "  <type>session</type>\n"
             "  <listen>unix:path=" +
                 socket.string() +
                 "</listen>\n"
                 "  <auth>EXTERNAL</auth>\n" +
                 service_dirs +
                 "  <policy context=\"default\">\n"
                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                 "    <allow eavesdrop=\"true\"/>\n"
                 "    <allow own=\"*\"/>\n"
                 "  </policy>\n" +
                 limits + "</busconfig>\n");
  // --nofork keeps dbus-daemon as the direct child, so the process held here is the bus itself;
  // --print-address=1 writes the address to standard output.
  daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + config.string(),
                               "--nofork", "--print-address=1"},
      environment);
  // Waiting for the newline ensures that the address line is complete before it is cut out below.
  if (!daemon_->wait_for_output("\n")) {
    throw std::runtime_error("dbus-daemon did not start: " + daemon_->output());
  }
  const auto& out = daemon_->output();
  address_ = out.substr(0, out.find('\n'));
}

// Members are destroyed in reverse order, so daemon_ goes before dir_, which holds its socket and
// configuration.
PrivateBus::~PrivateBus() = default;

}  // namespace kinroll::testing
