/*
 * Starts a private bus, then the daemon in a fresh home, and connects a client once the daemon has
 * reported its registration, so calls can be sent as soon as the constructor returns.
 */
#include "desktop_session.hpp"

#include <stdexcept>

#include "service_fixture.hpp"

namespace kinroll::bench {

DesktopSession::DesktopSession()
    : bus_({}, testing::Environment{{"PATH", "/usr/bin:/bin"}}, /*desktop_limits=*/true) {
  daemon_ = std::make_unique<testing::ChildProcess>(
      testing::daemon_command(), testing::daemon_environment(home_.path(), bus_.address()));
  // Without this wait a call could reach the bus before the service name has an owner.
  if (!daemon_->wait_for_output(testing::kServiceRegistered)) {
    throw std::runtime_error("daemon did not register: " + daemon_->output());
  }
  client_ = std::make_unique<testing::BusClient>(bus_.address());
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
