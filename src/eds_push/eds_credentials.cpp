#include "eds_push/eds_credentials.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/bus_error.hpp"
#include "platform/bus_reader.hpp"
#include "platform/bus_writer.hpp"
#include "platform/error_chain.hpp"
#include "platform/logging.hpp"

namespace kinroll::eds_push {

namespace asio = boost::asio;
using platform::BusConnection;
using platform::MessagePtr;

namespace {

// Each call to the bus or the registry; the whole request stays within a few of these.
constexpr std::chrono::seconds kCallTimeout{5};
constexpr std::chrono::milliseconds kPollInterval{100};
constexpr std::chrono::seconds kRejectionPause{2};

// Sends `message` without starting its destination and waits for the reply; an error reply
// is rethrown with its name in front of its message.
asio::awaitable<MessagePtr> call(BusConnection& connection, MessagePtr message) {
  platform::check_bus(sd_bus_message_set_auto_start(message.get(), 0));
  try {
    auto pending = connection.call(std::move(message), kCallTimeout);
    co_return co_await std::move(pending);
  } catch (const platform::ErrorReply& reply) {
    throw std::runtime_error(reply.name() + ": " + reply.what());
  }
}

asio::awaitable<bool> registry_on_bus(BusConnection& connection) {
  auto message = connection.new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner");
  platform::MessageWriter(message.get()).append(kRegistryName);
  auto pending = call(connection, std::move(message));
  const MessagePtr reply = co_await std::move(pending);
  co_return platform::with_context("decoding NameHasOwner reply", [&] {
    return platform::MessageReader(reply.get()).read<bool>();
  });
}

struct SourceObject {
  std::string path;
  std::string data;
  std::string connection_status;  // "connected", "awaiting-credentials", ...
};

// UID, Data and ConnectionStatus of one org.gnome.evolution.dataserver.Source interface
// (a{sv}); other properties, and values of other types, are skipped.
void read_source_properties(platform::MessageReader& reader, std::string& uid,
                            SourceObject& source) {
  if (!reader.enter_array("{sv}")) throw platform::BusError(ENXIO);
  while (!reader.at_end()) {
    if (!reader.enter_dict_entry("sv")) throw platform::BusError(ENXIO);
    const std::string name(reader.read_string());
    std::string* const field = name == "UID"                ? &uid
                               : name == "Data"             ? &source.data
                               : name == "ConnectionStatus" ? &source.connection_status
                                                            : nullptr;
    if (field && reader.variant_signature() == "s") {
      if (!reader.enter_variant("s")) throw platform::BusError(ENXIO);
      *field = std::string(reader.read_string());
      reader.exit();
    } else {
      reader.skip();
    }
    reader.exit();
  }
  reader.exit();
}

// The object of source `uid` in a GetManagedObjects reply (a{oa{sa{sv}}}).
std::optional<SourceObject> find_source(sd_bus_message* reply, const std::string& uid) {
  platform::MessageReader reader(reply);
  if (!reader.enter_array("{oa{sa{sv}}}")) throw platform::BusError(ENXIO);
  while (!reader.at_end()) {
    if (!reader.enter_dict_entry("oa{sa{sv}}")) throw platform::BusError(ENXIO);
    const std::string path(reader.read_object_path());
    if (!reader.enter_array("{sa{sv}}")) throw platform::BusError(ENXIO);
    while (!reader.at_end()) {
      if (!reader.enter_dict_entry("sa{sv}")) throw platform::BusError(ENXIO);
      if (reader.read_string() == kSourceInterface) {
        std::string found_uid;
        SourceObject source{path, {}, {}};
        read_source_properties(reader, found_uid, source);
        if (found_uid == uid) return source;
      } else {
        reader.skip();
      }
      reader.exit();
    }
    reader.exit();
    reader.exit();
  }
  return std::nullopt;
}

asio::awaitable<std::optional<SourceObject>> look_up_source(const EdsPusher& pusher) {
  auto& connection = pusher.connection();
  auto message = connection.new_method_call(
      kRegistryName, kSourceManagerPath, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects");
  auto pending = call(connection, std::move(message));
  const MessagePtr reply = co_await std::move(pending);
  co_return platform::with_context("decoding GetManagedObjects reply",
                                   [&] { return find_source(reply.get(), pusher.source_uid()); });
}

// The path of the book's source once its Data names `port`.
asio::awaitable<std::string> wait_for_source(const EdsPusher& pusher, std::uint16_t port,
                                             std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  bool seen = false;
  for (;;) {
    auto looking = look_up_source(pusher);
    const auto source = co_await std::move(looking);
    if (source && source_names_port(source->data, port)) co_return source->path;
    seen = seen || source.has_value();
    if (std::chrono::steady_clock::now() >= deadline) {
      const auto waited = std::to_string(wait.count()) + " ms";
      throw std::runtime_error(seen ? "source " + pusher.source_uid() + " does not name port " +
                                          std::to_string(port) + " after " + waited
                                    : "no source " + pusher.source_uid() + " after " + waited);
    }
    timer.expires_after(kPollInterval);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<void> invoke_credentials_required(BusConnection& connection,
                                                  const std::string& path) {
  auto message = connection.new_method_call(kRegistryName, path.c_str(), kSourceInterface,
                                            "InvokeCredentialsRequired");
  platform::MessageWriter writer(message.get());
  writer.append("required");
  for (int i = 0; i < 4; ++i) writer.append("");
  auto pending = call(connection, std::move(message));
  co_await std::move(pending);
}

// The reason of the last "credentials required" the registry holds for the source: the
// backend's "rejected" stays there until credentials are handed to it.
asio::awaitable<std::string> last_credentials_reason(BusConnection& connection,
                                                     const std::string& path) {
  auto message = connection.new_method_call(kRegistryName, path.c_str(), kSourceInterface,
                                            "GetLastCredentialsRequiredArguments");
  auto pending = call(connection, std::move(message));
  const MessagePtr reply = co_await std::move(pending);
  co_return platform::with_context("decoding GetLastCredentialsRequiredArguments reply", [&] {
    return std::string(platform::MessageReader(reply.get()).read_string());
  });
}

// The registry hands the new token to the backend after its reply to the request; a push
// that reaches the backend before that makes it present the old token and report it
// "rejected". Pushes therefore wait (up to `wait`) until the CardDAV server has seen the new
// token.
asio::awaitable<void> wait_for_token_accepted(const EdsPusher& pusher,
                                              std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!pusher.token_accepted()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      platform::logger(platform::kLogEdsPush)
          ->debug("EDS did not present the new token of {} within {} ms; pushes go on",
                  pusher.source_uid(), wait.count());
      co_return;
    }
    timer.expires_after(kPollInterval);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// The backend may still present the old token after the request: on its own reconnect to the
// new port, or on a push that reaches it before the registry has handed it the new password.
// Its "rejected" can then reach the registry after the request and leave the book awaiting
// credentials for good, so while the source shows that, the request is made again.
asio::awaitable<void> answer_rejections(const EdsPusher& pusher, const std::string& path,
                                        std::chrono::milliseconds watch) {
  const auto log = platform::logger(platform::kLogEdsPush);
  const auto deadline = std::chrono::steady_clock::now() + watch;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  int asked = 0;
  auto pause = kPollInterval;
  while (std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(pause);
    co_await timer.async_wait(asio::use_awaitable);
    pause = kPollInterval;
    auto looking = look_up_source(pusher);
    const auto source = co_await std::move(looking);
    if (!source) continue;
    auto reading = last_credentials_reason(pusher.connection(), path);
    const bool rejected = co_await std::move(reading) == "rejected";
    // Connected after asking again: the backend holds the new token.
    if (asked > 0 && !rejected && source->connection_status == "connected") co_return;
    if (!rejected && source->connection_status != "awaiting-credentials") continue;
    if (asked == kRejectionRequests) {
      log->debug("EDS still awaits the credentials of {} after {} more requests",
                 pusher.source_uid(), asked);
      co_return;
    }
    auto invoking = invoke_credentials_required(pusher.connection(), path);
    co_await std::move(invoking);
    ++asked;
    log->debug("EDS awaited the credentials of {}; asked again ({} of {})", pusher.source_uid(),
               asked, kRejectionRequests);
    // The registry answers the request asynchronously; give it time before looking again.
    pause = kRejectionPause;
  }
}

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

bool source_names_port(std::string_view data, std::uint16_t port) {
  // As a key file is read: a later Port line, or a later [Authentication] group, wins.
  std::optional<std::string_view> named;
  bool in_authentication = false;
  while (!data.empty()) {
    const auto end = data.find('\n');
    const auto line = trim_blanks(data.substr(0, end));
    data = end == std::string_view::npos ? std::string_view() : data.substr(end + 1);
    if (line.starts_with('[')) {
      in_authentication = line == "[Authentication]";
      continue;
    }
    const auto equals = line.find('=');
    if (in_authentication && equals != std::string_view::npos &&
        trim_blanks(line.substr(0, equals)) == "Port") {
      named = trim_blanks(line.substr(equals + 1));
    }
  }
  return named && *named == std::to_string(port);
}

asio::awaitable<void> request_credentials(std::shared_ptr<EdsPusher> pusher, std::uint16_t port,
                                          std::chrono::milliseconds wait,
                                          std::chrono::milliseconds watch) {
  struct Release {
    EdsPusher& pusher;
    ~Release() { pusher.release_pushes(); }
  } release{*pusher};
  const auto log = platform::logger(platform::kLogEdsPush);
  try {
    auto checking = registry_on_bus(pusher->connection());
    if (!co_await std::move(checking)) {
      log->debug("EDS credentials request skipped: {} is not on the bus", kRegistryName);
      co_return;
    }
    auto waiting = wait_for_source(*pusher, port, wait);
    const auto path = co_await std::move(waiting);
    auto invoking = invoke_credentials_required(pusher->connection(), path);
    co_await std::move(invoking);
    log->debug("EDS asked to read the credentials of {} again at {}", pusher->source_uid(), path);
    auto accepting = wait_for_token_accepted(*pusher, wait);
    co_await std::move(accepting);
    pusher->release_pushes();
    auto answering = answer_rejections(*pusher, path, watch);
    co_await std::move(answering);
  } catch (...) {
    log->debug("EDS credentials request failed: {}",
               platform::chain_one_line(std::current_exception()));
  }
}

}  // namespace kinroll::eds_push
