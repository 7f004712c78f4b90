// status: whether the daemon runs (asked without starting it), where to reach its CardDAV
// server, how many contacts it holds, and the region it reads phone numbers in.

#include <iostream>
#include <nlohmann/json.hpp>

#include "ctl/carddav_link.hpp"
#include "ctl/commands.hpp"
#include "ctl/contacts_client.hpp"
#include "ctl/daemon_start_files.hpp"
#include "phone/phone_region.hpp"

namespace kinroll::ctl {

int run_status(bool json) {
  auto client = ContactsClient::connect();
  const bool running = client.daemon_running();
  const auto port = running ? carddav_port() : std::nullopt;
  const std::string url = port ? carddav_url(*port) : "";
  // Counted only while the daemon runs: counting through it would start it.
  const std::size_t contacts = running ? client.query_contacts_full("").size() : 0;
  const auto region = running ? client.phone_region() : phone::RegionChoice{};
  const auto token = token_file().string();
  // Looked for only when it matters: a running daemon needs nothing to start it.
  const auto start_file = running ? std::nullopt : daemon_start_file();
  if (json) {
    nlohmann::json out = {
        {"running", running},
        {"carddav_url", url},
        {"carddav_user", kCardDavUser},
        {"token_file", token},
        {"contacts", running ? nlohmann::json(contacts) : nlohmann::json(nullptr)},
        {"start_file", start_file ? nlohmann::json(start_file->string()) : nlohmann::json(nullptr)},
        {"phone_region", running ? nlohmann::json(region.region) : nlohmann::json(nullptr)},
        {"phone_region_source", running ? nlohmann::json(region.source) : nlohmann::json(nullptr)}};
    std::cout << out.dump(2) << '\n';
    return 0;
  }
  if (running) {
    std::cout << "daemon:       running\n";
  } else if (!start_file) {
    std::cout << "daemon:       not running, and nothing installed starts it: no D-Bus service "
                 "file org.quorvel.Contacts1.service and no systemd user unit kinroll.service "
                 "(install the package or run `make install`, or start kinroll by hand)\n";
  } else if (start_file->filename() == "kinroll.service") {
    std::cout << "daemon:       not running; `systemctl --user start kinroll.service` starts it ("
              << start_file->string() << ")\n";
  } else {
    std::cout << "daemon:       not running; the next command starts it (" << start_file->string()
              << ")\n";
  }
  if (!url.empty()) std::cout << "CardDAV URL:  " << url << '\n';
  std::cout << "CardDAV user: " << kCardDavUser << '\n';
  std::cout << "token file:   " << token << '\n';
  if (running) {
    std::cout << "contacts:     " << contacts << '\n';
    std::cout << "phone region: " << phone::describe(region) << '\n';
  }
  return 0;
}

}  // namespace kinroll::ctl
