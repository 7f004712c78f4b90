#pragma once
// The keyring copy of the access token, stored in the default collection of the freedesktop
// Secret Service so that EDS finds the password of the collection source the daemon
// registers.

#include <boost/asio/awaitable.hpp>
#include <map>
#include <string>

#include "platform/bus_connection.hpp"

namespace kinroll::secret {

// The fixed values the daemon stores the token under.
inline constexpr const char* kTokenSchema = "org.gnome.Evolution.Data.Source";
inline constexpr const char* kSourceUidAttribute = "e-source-uid";
// The uid of the EDS collection source the daemon registers.
inline constexpr const char* kCollectionSourceUid = "quorvel-contacts-collection";
inline constexpr const char* kTokenLabel = "Quorvel Contacts password";

// {"e-source-uid": "quorvel-contacts-collection"}: the attributes the daemon passes to
// store_token, to which it adds "xdg:schema".
std::map<std::string, std::string> token_attributes();

// Stores `token` (its bytes, as "text/plain; charset=utf-8") as the secret of an item
// labelled `label` in the collection behind the alias "default", with `attributes` plus
// "xdg:schema" = `schema`, replacing an item with the same attributes. The secret travels in
// a "plain" session. A reply with a prompt in place of the item is a failure: nothing was
// stored, and the prompt is neither shown nor awaited. Logs the success at
// info, target kinroll::secret, naming the schema; the token appears in no log record and in
// no error text.
//
// Must be awaited from a coroutine running on `connection.strand()`, with the connection
// started. Throws an error chain (platform::ContextError over its cause) whose outermost
// message names the failed step:
//   "connecting to org.freedesktop.secrets"           the connection is no longer usable;
//   "OpenSession( plain ) on Secret Service"          the call failed or its reply was unusable
//                                                     (no Secret Service on the bus lands here);
//   "ReadAlias( \"default\" ) on Secret Service"      likewise;
//   "no default Secret Service collection (keyring not configured?)"   (alone) the alias is "/";
//   "invalid collection object path", "constructing SecretCollection proxy";
//   "CreateItem on default Secret Service collection" the item was refused, the reply was
//                                                     unusable, or it named a prompt and no item.
// A D-Bus error reply is the cause as a platform::ErrorReply whose text is the error's name,
// ": " and its message ("org.freedesktop.DBus.Error.ServiceUnknown: The name ...").
boost::asio::awaitable<void> store_token(platform::BusConnection& connection, std::string schema,
                                         std::map<std::string, std::string> attributes,
                                         std::string label, std::string token);

}  // namespace kinroll::secret
