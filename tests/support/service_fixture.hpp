#pragma once
// The real daemon on a private session bus with a temporary home, and a client that talks to
// it as applications do.

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bus_client.hpp"
#include "daemon_process.hpp"
#include "platform/bus_reader.hpp"
#include "platform/bus_writer.hpp"
#include "private_bus.hpp"
#include "temp_dir.hpp"

namespace kinroll::testing {

inline constexpr const char* kServiceRegistered =
    "D-Bus service registered: org.quorvel.Contacts1 at /org/quorvel/Contacts1";

// Owns a private bus, a home and a running daemon; usable from tests and benchmarks.
class ServiceHarness {
 public:
  // `prepare` may fill the home (a database, say) before the daemon starts; `extra` adds to or
  // overrides the daemon's environment; `wrapper` is a command the daemon is started under
  // (prlimit with its options, say), which runs it in its own place; `desktop_limits`: the bus
  // has a desktop session's limits (see PrivateBus).
  explicit ServiceHarness(
      const std::function<void(const std::filesystem::path& home)>& prepare = {},
      const Environment& extra = {}, const std::vector<std::string>& wrapper = {},
      bool desktop_limits = false);

  const PrivateBus& bus() const { return bus_; }
  PrivateBus& bus() { return bus_; }
  const TempDir& home() const { return home_; }
  ChildProcess& daemon() { return *daemon_; }
  BusClient& client() { return *client_; }
  std::filesystem::path db_path() const;

  // A call to org.quorvel.Contacts1; `write` fills in the arguments.
  platform::MessagePtr new_call(const char* member,
                                const std::function<void(platform::MessageWriter&)>& write = {});
  BusClient::Reply call(const char* member,
                        const std::function<void(platform::MessageWriter&)>& write = {});

  // A read-only look at the daemon's database, as another process sees it.
  std::unique_ptr<SQLite::Database> open_db() const;

 private:
  PrivateBus bus_;
  TempDir home_;
  std::unique_ptr<ChildProcess> daemon_;
  std::unique_ptr<BusClient> client_;
};

class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest() = default;
  // `prepare` fills the home before the daemon starts; `desktop_limits` as for ServiceHarness.
  explicit ServiceTest(const std::function<void(const std::filesystem::path& home)>& prepare,
                       bool desktop_limits = false)
      : harness_(prepare, {}, {}, desktop_limits) {}

  // A failed test shows what the daemon logged.
  void TearDown() override {
    if (HasFailure()) std::cerr << "daemon output:\n" << harness_.daemon().output();
  }

  ServiceHarness harness_;

  BusClient::Reply call(const char* member,
                        const std::function<void(platform::MessageWriter&)>& write = {}) {
    return harness_.call(member, write);
  }
  // Listens for the service's signals from now on.
  void watch_signals();
  // The signals and replies collected since watch_signals(), described one per line.
  std::vector<std::string> collected(std::size_t count,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Nothing more arrives within a short while.
  std::vector<std::string> collected_now() {
    return collected(1000, std::chrono::milliseconds(300));
  }
  std::int64_t db_int(const std::string& sql) const;
};

// Appends an a{sv} with string values.
void append_text_dict(platform::MessageWriter& writer,
                      const std::vector<std::pair<std::string, std::string>>& entries);

// "error <name>: <message>", or "ok" for a method return.
std::string outcome(const BusClient::Reply& reply);

}  // namespace kinroll::testing
