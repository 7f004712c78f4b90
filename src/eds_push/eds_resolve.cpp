/*
 * Finds the address book object that EDS serves for the pusher's source and sends Refresh to it.
 * resolve_address_book lists the names on the bus, picks the factory with the largest number and
 * asks it to open the source, which yields a bus name and an object path. refresh_address_book
 * takes such a target, whether just resolved or cached by the pusher. Both wrap a failure in a
 * ContextError with the cause nested inside, and neither touches the pusher's cache.
 */
#include "eds_push/eds_resolve.hpp"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include "platform/bus_error.hpp"
#include "platform/bus_reader.hpp"
#include "platform/bus_writer.hpp"
#include "platform/error_chain.hpp"

namespace kinroll::eds_push {

namespace asio = boost::asio;
using platform::BusConnection;
using platform::ContextError;
using platform::MessagePtr;

namespace {

// Sends `message` and waits for its reply. An error reply is rethrown with its name in front
// of its message, so that a log line tells a timeout (NoReply) from a vanished object
// (ServiceUnknown, UnknownObject). A zero timeout is the library's default.
asio::awaitable<MessagePtr> call(BusConnection& connection, MessagePtr message,
                                 std::chrono::microseconds timeout) {
  try {
    auto pending = connection.call(std::move(message), timeout);
    co_return co_await std::move(pending);
  } catch (const platform::ErrorReply& reply) {
    // Only error replies are reworded; other exceptions pass through unchanged.
    throw std::runtime_error(reply.name() + ": " + reply.what());
  }
}

// Steps 1 to 3 of the resolution: the factory name with the largest N.
asio::awaitable<std::string> locate_factory(BusConnection& connection) {
  auto message = connection.new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "ListNames");
  // The empty timeout is zero, so this call to the bus itself uses the library's default, while
  // calls to EDS pass the pusher's own timeout.
  auto pending = call(connection, std::move(message), {});
  const MessagePtr reply = co_await std::move(pending);
  const auto names = platform::with_context("decoding ListNames reply", [&] {
    return platform::MessageReader(reply.get()).read_strings();
  });
  auto chosen = choose_factory(names);
  // Without a factory there is nothing to open; the throw reaches resolve_address_book, which adds
  // its context.
  if (!chosen) {
    throw std::runtime_error("no org.gnome.evolution.dataserver.AddressBook<N> bus name found");
  }
  co_return std::move(*chosen);
}

// Step 5: OpenAddressBook on the chosen factory. EDS answers (object_path, bus_name), in
// that order (its interface: out s object_path, out s bus_name).
asio::awaitable<AddressBookTarget> open_address_book(const EdsPusher& pusher,
                                                     const std::string& factory) {
  auto& connection = pusher.connection();
  auto message = connection.new_method_call(factory.c_str(), kFactoryPath, kFactoryInterface,
                                            "OpenAddressBook");
  platform::MessageWriter(message.get()).append(pusher.source_uid());
  auto pending = call(connection, std::move(message), pusher.eds_call_timeout());
  const MessagePtr reply = co_await std::move(pending);
  co_return platform::with_context("decoding OpenAddressBook reply", [&] {
    platform::MessageReader reader(reply.get());
    // The members are set by name because AddressBookTarget declares bus_name first, the reverse
    // of the reply. Both are strings, so a swap would compile and send Refresh to the wrong place.
    AddressBookTarget target;
    target.object_path = std::string(reader.read_string());
    target.bus_name = std::string(reader.read_string());
    return target;
  });
}

}  // namespace

// Reads the number after the factory prefix, or returns nothing if the name has another prefix or
// its suffix is not a decimal number that fits 32 bits. Suffix "10" gives 10 and "007" gives 7,
// while "10a" gives nothing.
std::optional<std::uint32_t> factory_number(std::string_view name) {
  // The size test also rejects the bare prefix, so digits has at least one character when front()
  // is called.
  if (name.size() <= kFactoryNamePrefix.size() || !name.starts_with(kFactoryNamePrefix)) {
    return std::nullopt;
  }
  std::string_view digits = name.substr(kFactoryNamePrefix.size());
  // One leading plus is accepted: "+7" gives 7. A lone "+" fails the empty test below, and "++7"
  // fails on its second plus.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps value within 32 bits before the next multiplication, so the
    // 64-bit arithmetic can't overflow however long the suffix is. 4294967295 passes and
    // 4294967296 is rejected.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::string> choose_factory(const std::vector<std::string>& names) {
  std::optional<std::string> chosen;
  std::uint32_t largest = 0;
  for (const auto& name : names) {
    const auto number = factory_number(name);
    // largest starts at 0, so testing chosen first lets a factory numbered 0 win when it is the
    // first match. Numbers are compared as integers: with suffixes 9 and 10 the second wins,
    // though as text "9" sorts higher. On a tie the earlier name stays.
    if (!number || (chosen && *number <= largest)) continue;
    chosen = name;
    largest = *number;
  }
  return chosen;
}

asio::awaitable<AddressBookTarget> resolve_address_book(const EdsPusher& pusher) {
  // Declared outside the first try because the second one needs it; the two blocks give a failed
  // search and a failed open different contexts.
  std::string factory;
  try {
    auto locating = locate_factory(pusher.connection());
    factory = co_await std::move(locating);
  } catch (...) {
    std::throw_with_nested(ContextError("locating AddressBook factory bus"));
  }
  try {
    auto opening = open_address_book(pusher, factory);
    // The co_await has to stay inside the try: returning the awaitable unawaited would let its
    // exception miss the handler below.
    co_return co_await std::move(opening);
  } catch (...) {
    std::throw_with_nested(
        ContextError("AddressBookFactory.OpenAddressBook(" + pusher.source_uid() + ")"));
  }
}

asio::awaitable<void> refresh_address_book(const EdsPusher& pusher,
                                           const AddressBookTarget& target) {
  try {
    auto& connection = pusher.connection();
    auto message = connection.new_method_call(target.bus_name.c_str(), target.object_path.c_str(),
                                              kAddressBookInterface, "Refresh");
    auto pending = call(connection, std::move(message), pusher.eds_call_timeout());
    // The reply's content is not used, but waiting for it is how a failed Refresh reaches
    // push_refresh, which then drops the cached target or leaves the new one uncached.
    co_await std::move(pending);
  } catch (...) {
    std::throw_with_nested(
        ContextError("Refresh() on " + target.bus_name + " " + target.object_path));
  }
}

}  // namespace kinroll::eds_push
