/*
 * Brings up a private bus and a daemon on it, then turns D-Bus traffic and database contents into
 * values a test can compare. The harness constructor returns only once the daemon has printed its
 * registration line, so later calls find the service on the bus. Signals arrive on the same client
 * connection that makes the calls: watch_signals() has to subscribe first, and collected() then
 * renders what came in as text.
 */
#include "service_fixture.hpp"

#include <stdexcept>

namespace kinroll::testing {

ServiceHarness::ServiceHarness(const std::function<void(const std::filesystem::path&)>& prepare,
                               const Environment& extra, const std::vector<std::string>& wrapper,
                               bool desktop_limits)
    : bus_({}, Environment{{"PATH", "/usr/bin:/bin"}}, desktop_limits) {
  if (prepare) prepare(home_.path());
  auto environment = daemon_environment(home_.path(), bus_.address());
  // Assigned last, so a name that daemon_environment() also sets ends up with the value from
  // `extra`.
  for (const auto& [name, value] : extra) environment[name] = value;
  // The wrapper's words come first and the daemon's command follows as its arguments; an empty
  // wrapper leaves the daemon's command by itself.
  auto command = wrapper;
  for (auto& word : daemon_command()) command.push_back(std::move(word));
  daemon_ = std::make_unique<ChildProcess>(command, environment);
  if (!daemon_->wait_for_output(kServiceRegistered)) {
    throw std::runtime_error("daemon did not register: " + daemon_->output());
  }
  client_ = std::make_unique<BusClient>(bus_.address());
}

std::filesystem::path ServiceHarness::db_path() const {
  return home_.path() / "data/quorvel/contacts/contacts.db";
}

platform::MessagePtr ServiceHarness::new_call(
    const char* member, const std::function<void(platform::MessageWriter&)>& write) {
  auto message = client_->new_call("org.quorvel.Contacts1", "/org/quorvel/Contacts1",
                                   "org.quorvel.Contacts1", member);
  if (write) {
    platform::MessageWriter writer(message.get());
    write(writer);
  }
  return message;
}

BusClient::Reply ServiceHarness::call(const char* member,
                                      const std::function<void(platform::MessageWriter&)>& write) {
  return client_->call(new_call(member, write));
}

std::unique_ptr<SQLite::Database> ServiceHarness::open_db() const {
  return std::make_unique<SQLite::Database>(db_path().string(), SQLite::OPEN_READONLY);
}

void ServiceTest::watch_signals() {
  harness_.client().add_match("type='signal',interface='org.quorvel.Contacts1'");
}

std::vector<std::string> ServiceTest::collected(std::size_t count,
                                                std::chrono::milliseconds timeout) {
  std::vector<std::string> lines;
  for (const auto& message : harness_.client().wait_for(count, timeout)) {
    sd_bus_message* m = message.get();
    if (sd_bus_message_is_signal(m, "org.quorvel.Contacts1", "Changed")) {
      // Puts the read position back at the start of the whole message, so that the id and then the
      // string are read from the beginning.
      sd_bus_message_rewind(m, 1);
      platform::MessageReader reader(m);
      const auto contact_id = reader.read<std::uint32_t>();
      lines.push_back("Changed " + std::to_string(contact_id) + " " +
                      std::string(reader.read_string()));
    } else if (sd_bus_message_is_signal(m, "org.quorvel.Contacts1", "BatchChanged")) {
      lines.push_back("BatchChanged");
    } else {
      lines.push_back(describe(m));
    }
  }
  return lines;
}

std::int64_t ServiceTest::db_int(const std::string& sql) const {
  // Each query opens its own read-only connection, so it sees only what the daemon has committed.
  return harness_.open_db()->execAndGet(sql).getInt64();
}

void append_text_dict(platform::MessageWriter& writer,
                      const std::vector<std::pair<std::string, std::string>>& entries) {
  writer.open_array("{sv}");
  for (const auto& [key, value] : entries) {
    writer.open_dict_entry("sv").append(key).append_variant("s", value).close();
  }
  writer.close();
}

std::string outcome(const BusClient::Reply& reply) {
  return reply.ok() ? "ok" : "error " + reply.error_name + ": " + reply.error_message;
}

}  // namespace kinroll::testing
