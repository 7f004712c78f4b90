#include "secret/secret_store.hpp"

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "platform/bus_error.hpp"
#include "platform/bus_reader.hpp"
#include "platform/bus_writer.hpp"
#include "platform/error_chain.hpp"
#include "platform/logging.hpp"

namespace kinroll::secret {

namespace asio = boost::asio;
using platform::BusConnection;
using platform::MessagePtr;
using platform::MessageReader;
using platform::MessageWriter;

namespace {

constexpr const char* kServiceName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kLabelProperty = "org.freedesktop.Secret.Item.Label";
constexpr const char* kAttributesProperty = "org.freedesktop.Secret.Item.Attributes";
constexpr const char* kSchemaAttribute = "xdg:schema";
constexpr const char* kPlainAlgorithm = "plain";
constexpr const char* kDefaultAlias = "default";
constexpr const char* kContentType = "text/plain; charset=utf-8";

// One remote object as the keyring calls address it: the connection, the destination,
// the object path and the interface. Creating one checks that the connection can still
// carry calls; no message is sent.
class Proxy {
 public:
  // Throws BusError: ENOTCONN once the connection is closed, EINVAL for a bad name or path.
  Proxy(BusConnection& connection, std::string destination, std::string path, const char* interface)
      : connection_(&connection),
        destination_(std::move(destination)),
        path_(std::move(path)),
        interface_(interface) {
    if (!sd_bus_service_name_is_valid(destination_.c_str()) ||
        !sd_bus_object_path_is_valid(path_.c_str()) ||
        !sd_bus_interface_name_is_valid(interface_)) {
      throw platform::BusError(EINVAL);
    }
    if (platform::check_bus(sd_bus_is_open(connection.bus())) == 0) {
      throw platform::BusError(ENOTCONN);
    }
  }

  MessagePtr new_call(const char* member) const {
    return connection_->new_method_call(destination_.c_str(), path_.c_str(), interface_, member);
  }
  asio::awaitable<MessagePtr> call(MessagePtr message) const {
    return connection_->call(std::move(message));
  }

 private:
  BusConnection* connection_;
  std::string destination_;
  std::string path_;
  const char* interface_;
};

// org.freedesktop.Secret.Service at /org/freedesktop/secrets.
class SecretService : public Proxy {
 public:
  explicit SecretService(BusConnection& connection)
      : Proxy(connection, kServiceName, kServicePath, kServiceInterface) {}

  // OpenSession("plain", <"">): the session's object path; the output variant is ignored.
  asio::awaitable<std::string> open_plain_session() const {
    auto message = new_call("OpenSession");
    MessageWriter(message.get()).append(kPlainAlgorithm).append_variant("s", "");
    auto pending = call(std::move(message));
    const auto reply = co_await std::move(pending);
    MessageReader reader(reply.get());
    reader.skip();
    co_return std::string(reader.read_object_path());
  }

  // ReadAlias(name): the collection's object path, "/" when the alias is not set.
  asio::awaitable<std::string> read_alias(const char* name) const {
    auto message = new_call("ReadAlias");
    MessageWriter(message.get()).append(name);
    auto pending = call(std::move(message));
    const auto reply = co_await std::move(pending);
    co_return std::string(MessageReader(reply.get()).read_object_path());
  }
};

// org.freedesktop.Secret.Collection at a collection's path.
class SecretCollection : public Proxy {
 public:
  SecretCollection(BusConnection& connection, std::string path)
      : Proxy(connection, kServiceName, std::move(path), kCollectionInterface) {}

  // CreateItem(properties, (session, parameters, value, content type), replace). Throws when
  // the reply names no item: the service then stored nothing, and a prompt it may name (for a
  // locked keyring, say) is left alone, since a daemon has no one to show it to.
  asio::awaitable<void> create_item(const std::string& label,
                                    const std::map<std::string, std::string>& attributes,
                                    const std::string& session, std::span<const std::uint8_t> value,
                                    bool replace) const {
    auto message = new_call("CreateItem");
    MessageWriter writer(message.get());
    writer.open_array("{sv}");
    writer.open_dict_entry("sv").append(kLabelProperty).append_variant("s", label).close();
    writer.open_dict_entry("sv").append(kAttributesProperty).open_variant("a{ss}");
    writer.open_array("{ss}");
    for (const auto& [name, text] : attributes) {
      writer.open_dict_entry("ss").append(name).append(text).close();
    }
    writer.close().close().close();
    writer.close();
    writer.open_struct("oayays")
        .append_object_path(session.c_str())
        .append_bytes({})
        .append_bytes(value)
        .append(kContentType)
        .close();
    writer.append(replace);
    auto pending = call(std::move(message));
    const auto reply = co_await std::move(pending);
    MessageReader reader(reply.get());
    const std::string item(reader.read_object_path());
    const std::string prompt(reader.read_object_path());
    if (item != "/") co_return;
    if (prompt != "/") {
      throw std::runtime_error(
          "the Secret Service asked for the prompt " + prompt +
          " instead of storing the item (keyring locked?); nothing was stored");
    }
    throw std::runtime_error(
        "the Secret Service returned no item and no prompt; nothing was stored");
  }
};

// Rethrows the exception in flight with `context` in front. An error reply stays an
// ErrorReply but names the error in its text, which otherwise is the peer's message alone.
[[noreturn]] void rethrow_in_context(const char* context) {
  try {
    throw;
  } catch (const platform::ErrorReply& reply) {
    std::string text = reply.name();
    if (*reply.what() != '\0') text += std::string(": ") + reply.what();
    try {
      throw platform::ErrorReply(reply.name(), text);
    } catch (...) {
      std::throw_with_nested(platform::ContextError(context));
    }
  } catch (...) {
    std::throw_with_nested(platform::ContextError(context));
  }
}

// Awaits `step`; if it fails, rethrows with `context` in front of the failure.
template <class Result>
asio::awaitable<Result> in_context(const char* context, asio::awaitable<Result> step) {
  try {
    if constexpr (std::is_void_v<Result>) {
      co_await std::move(step);
    } else {
      co_return co_await std::move(step);
    }
  } catch (...) {
    rethrow_in_context(context);
  }
}

// The returned path is one the collection proxy can be built on.
void check_collection_path(const std::string& path) {
  if (!sd_bus_object_path_is_valid(path.c_str())) {
    throw std::invalid_argument("not a D-Bus object path: \"" + path + "\"");
  }
}

}  // namespace

std::map<std::string, std::string> token_attributes() {
  return {{kSourceUidAttribute, kCollectionSourceUid}};
}

asio::awaitable<void> store_token(BusConnection& connection, std::string schema,
                                  std::map<std::string, std::string> attributes, std::string label,
                                  std::string token) {
  assert(connection.strand().running_in_this_thread());

  const auto service = platform::with_context("connecting to org.freedesktop.secrets",
                                              [&] { return SecretService(connection); });

  auto opening = in_context("OpenSession( plain ) on Secret Service", service.open_plain_session());
  const std::string session = co_await std::move(opening);

  auto reading =
      in_context("ReadAlias( \"default\" ) on Secret Service", service.read_alias(kDefaultAlias));
  const std::string collection_path = co_await std::move(reading);

  if (collection_path == "/") {
    throw std::runtime_error("no default Secret Service collection (keyring not configured?)");
  }
  platform::with_context("invalid collection object path",
                         [&] { check_collection_path(collection_path); });
  const auto collection = platform::with_context("constructing SecretCollection proxy", [&] {
    return SecretCollection(connection, collection_path);
  });

  attributes.insert_or_assign(kSchemaAttribute, schema);
  const std::span<const std::uint8_t> value(reinterpret_cast<const std::uint8_t*>(token.data()),
                                            token.size());
  auto creating = in_context("CreateItem on default Secret Service collection",
                             collection.create_item(label, attributes, session, value, true));
  co_await std::move(creating);

  platform::logger(platform::kLogSecret)->info("Secret Service: stored token under \"{}\"", schema);
}

}  // namespace kinroll::secret
