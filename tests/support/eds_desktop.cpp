/*
 * Brings up a desktop session step by step: the keyring, the daemon, the source registry and then
 * the address-book factory, waiting for a bus name or a log line before going on. The processes
 * share one environment, which also carries a marker variable. Those started here are held in
 * `processes_`, while `daemon_` and `factory_` merely point into it. Helpers that these processes
 * spawn are not in that list, so the destructor finds them by the marker in /proc.
 */
#include "eds_desktop.hpp"

#include <signal.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "bus_client.hpp"
#include "platform/bus_reader.hpp"
#include "platform/bus_writer.hpp"

namespace kinroll::testing {

namespace {

constexpr const char* kRegistry = "/usr/libexec/evolution-source-registry";
constexpr const char* kFactory = "/usr/libexec/evolution-addressbook-factory";
constexpr const char* kKeyring = "/usr/bin/gnome-keyring-daemon";

bool name_has_owner(BusClient& client, const char* name) {
  auto call = client.new_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "NameHasOwner");
  platform::MessageWriter(call.get()).append(std::string(name));
  const auto reply = client.call(call);
  // An error reply counts as "no owner", and the body is read only when the call succeeded.
  return reply.ok() && platform::MessageReader(reply.message.get()).read<bool>();
}

// Polls up to 300 times with 100 ms between tries, so it gives up after about 30 seconds. It does
// not notice an early exit of `owner`, but the owner's output goes into the exception to show what
// happened.
void wait_for_name(BusClient& client, const char* name, ChildProcess& owner) {
  for (int i = 0; i < 300; ++i) {
    if (name_has_owner(client, name)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  throw std::runtime_error(std::string(name) + " did not appear on the bus:\n" + owner.output());
}

// Every process whose environment carries `marker`.
std::vector<pid_t> processes_marked(const std::string& marker) {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    // Process directories in /proc have purely numeric names; skipping the others also keeps
    // std::stoi below from failing on them.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    // A process that has ended or whose environment may not be read gives an empty text here and
    // so does not match.
    const std::string text((std::istreambuf_iterator<char>(environ)),
                           std::istreambuf_iterator<char>());
    if (text.find(marker) != std::string::npos) pids.push_back(std::stoi(name));
  }
  return pids;
}

}  // namespace

// `home_` is declared before `marker_`, so its path exists when the marker is built from it. The
// marker has the form NAME=value, just as the entry appears in a process's environment.
EdsDesktop::EdsDesktop()
    : marker_("KINROLL_EDS_DESKTOP=" + home_.path().string()),
      bus_(std::make_unique<PrivateBus>()) {
  for (const auto* binary : {kRegistry, kFactory, kKeyring}) {
    if (!std::filesystem::exists(binary)) {
      throw std::runtime_error(std::string(binary) + " is not installed");
    }
  }
  std::filesystem::create_directories(home_.path() / "config/evolution/sources");
  std::filesystem::create_directories(home_.path() / "runtime");
  std::filesystem::permissions(home_.path() / "runtime", std::filesystem::perms::owner_all);
  environment_ = daemon_environment(home_.path(), bus_->address());
  environment_["XDG_CACHE_HOME"] = (home_.path() / "cache").string();
  environment_["GSETTINGS_BACKEND"] = "memory";
  environment_["PATH"] = "/usr/bin:/bin";
  // This must spell the same name and value as `marker_`; otherwise the destructor would not find
  // the helpers that inherit it.
  environment_["KINROLL_EDS_DESKTOP"] = home_.path().string();
  // The daemon's EDS records (credentials request, pushes) show in a failed test's output.
  environment_["SPDLOG_LEVEL"] = "debug";
  BusClient client(bus_->address());

  // A keyring whose "login" collection is created unlocked and becomes the default.
  auto& keyring = *start_owned({"/bin/sh", "-c",
                                std::string("exec ") + kKeyring +
                                    " --foreground --unlock --components=secrets "
                                    "<<EOF\nkinroll-e2e\nEOF\n"});
  wait_for_name(client, "org.freedesktop.secrets", keyring);

  start_daemon();
  auto& registry = *start_owned({kRegistry});
  wait_for_name(client, "org.gnome.evolution.dataserver.Sources5", registry);
  factory_ = start_owned({kFactory}).get();
  wait_for_name(client, "org.gnome.evolution.dataserver.AddressBook10", *factory_);
}

EdsDesktop::~EdsDesktop() {
  processes_.clear();  // each ends its own child
  // Runs after the direct children are gone, so what remains are descendants that inherited the
  // environment. SIGKILL leaves them no chance to start replacements.
  for (const auto pid : processes_marked(marker_)) ::kill(pid, SIGKILL);
}

// The ended process stays in `processes_`, so `daemon_` remains valid and its output can still be
// read.
void EdsDesktop::stop_daemon() {
  daemon_->kill(SIGKILL);
  daemon_->wait_exit();
}

void EdsDesktop::start_daemon() {
  daemon_ = start_owned(daemon_command()).get();
  // The text is looked for in the new process's own output, so a line from an earlier daemon
  // cannot satisfy the wait.
  if (!daemon_->wait_for_output("CardDAV listening on")) {
    throw std::runtime_error("the daemon did not start:\n" + daemon_->output());
  }
}

std::unique_ptr<ChildProcess> EdsDesktop::start(std::vector<std::string> argv) const {
  return std::make_unique<ChildProcess>(std::move(argv), environment_);
}

// The returned reference is into the vector and may dangle after the next push_back. Callers
// therefore take the ChildProcess behind it at once, whose address does not change when the vector
// grows.
std::unique_ptr<ChildProcess>& EdsDesktop::start_owned(std::vector<std::string> argv) {
  processes_.push_back(start(std::move(argv)));
  return processes_.back();
}

std::filesystem::path eds_client_script() {
  return std::filesystem::path(KINROLL_SOURCE_DIR) / "tests/e2e/eds_client.py";
}

}  // namespace kinroll::testing
