#include "desktop_session.hpp"

#include <stdexcept>

#include "service_fixture.hpp"

namespace kinroll::bench {

namespace {

// No service directories: nothing gets activated behind the daemon's back.
std::string bus_config(const std::filesystem::path& socket) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:path=" +
         socket.string() +
         "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "  <limit name=\"max_incoming_bytes\">1000000000</limit>\n"
         "  <limit name=\"max_outgoing_bytes\">1000000000</limit>\n"
         "  <limit name=\"max_message_size\">1000000000</limit>\n"
         "</busconfig>\n";
}

}  // namespace

DesktopSession::DesktopSession() {
  const auto config = bus_dir_.path() / "session.conf";
  testing::write_file(config, bus_config(bus_dir_.path() / "bus"));
  bus_ = std::make_unique<testing::ChildProcess>(
      std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + config.string(),
                               "--nofork", "--print-address=1"},
      testing::Environment{{"PATH", "/usr/bin:/bin"}});
  if (!bus_->wait_for_output("\n")) {
    throw std::runtime_error("dbus-daemon did not start: " + bus_->output());
  }
  address_ = bus_->output().substr(0, bus_->output().find('\n'));

  daemon_ = std::make_unique<testing::ChildProcess>(
      testing::daemon_command(), testing::daemon_environment(home_.path(), address_));
  if (!daemon_->wait_for_output(testing::kServiceRegistered)) {
    throw std::runtime_error("daemon did not register: " + daemon_->output());
  }
  client_ = std::make_unique<testing::BusClient>(address_);
}

std::filesystem::path DesktopSession::db_path() const {
  return home_.path() / "data/quorvel/contacts/contacts.db";
}

platform::MessagePtr DesktopSession::new_call(testing::BusClient& client,
                                              const char* member) const {
  return client.new_call("org.quorvel.Contacts1", "/org/quorvel/Contacts1", "org.quorvel.Contacts1",
                         member);
}

}  // namespace kinroll::bench
