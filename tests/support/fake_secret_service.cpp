/*
 * Answers three Secret Service methods over D-Bus from an event loop on a thread of its own. A
 * call first meets the object callback made by malformed_answers; unless its member is marked
 * malformed, it goes on to the interface handler, which runs the matching answer method. That
 * method decodes the message, takes mutex_, records the call, throws a configured failure if there
 * is one and otherwise builds the reply. The setters and record() take the same mutex because
 * tests call them from other threads.
 */
#include "fake_secret_service.hpp"

#include <algorithm>

#include "platform/bus_error.hpp"
#include "platform/bus_open.hpp"
#include "platform/bus_reader.hpp"

namespace kinroll::testing {

namespace asio = boost::asio;
using platform::BusInterface;
using platform::MessagePtr;
using platform::MessageReader;
using platform::MethodCall;

namespace {

constexpr const char* kServicePath = "/org/freedesktop/secrets";

// Passing 1 asks for the signature of the whole message rather than of the container being read,
// so the position of a reader does not matter.
std::string call_signature(sd_bus_message* call) {
  const char* signature = sd_bus_message_get_signature(call, 1);
  return signature ? signature : "";
}

// Reads one variant, keeping its signature and, for "s" and "a{ss}", its value.
void read_variant(MessageReader& reader, std::string& signature, std::string& text,
                  std::map<std::string, std::string>& entries) {
  // The signature comes from the message, not from the caller, so a variant of an unexpected type
  // is still entered and its type recorded.
  signature = reader.variant_signature();
  if (!reader.enter_variant(signature.c_str())) throw platform::BusError(ENXIO);
  if (signature == "s") {
    text = reader.read_string();
  } else if (signature == "a{ss}") {
    if (!reader.enter_array("{ss}")) throw platform::BusError(ENXIO);
    while (reader.enter_dict_entry("ss")) {
      std::string key(reader.read_string());
      // The key has a line of its own because it precedes the value on the wire. When a key
      // repeats, the later value replaces the earlier.
      entries[std::move(key)] = reader.read_string();
      reader.exit();
    }
    reader.exit();
  } else {
    // Other types leave text and entries untouched; only the signature shows what came.
    reader.skip();
  }
  reader.exit();
}

}  // namespace

FakeSecretService::FakeSecretService(const std::string& address)
    : guard_(asio::make_work_guard(io_)) {
  connection_ = platform::BusConnection::create(io_.get_executor(), platform::open_bus_at(address));
  connection_->add_object_callback(kServicePath,
                                   malformed_answers("org.freedesktop.Secret.Service"));
  connection_->add_interface(kServicePath, service_interface());
  connection_->add_object_callback(kCollectionPath,
                                   malformed_answers("org.freedesktop.Secret.Collection"));
  connection_->add_interface(kCollectionPath, collection_interface());
  // Requested after the objects are added, so that a client waiting for the name to appear finds
  // them in place.
  connection_->request_name("org.freedesktop.secrets");
  connection_->start();
  // Started last: no handler runs during the setup above, which therefore needs no lock.
  thread_ = std::thread([this] { io_.run(); });
}

FakeSecretService::~FakeSecretService() {
  // Closing cancels the connection's waits; the loop then runs out of work.
  connection_->close();
  // While the guard exists, run() does not return and join() would block. The connection is
  // released after the join, when the loop thread can no longer be using it.
  guard_.reset();
  thread_.join();
  connection_.reset();
}

void FakeSecretService::set_default_alias(std::string path) {
  std::lock_guard lock(mutex_);
  default_alias_ = std::move(path);
}

void FakeSecretService::answer_create_item_with(std::string item, std::string prompt) {
  std::lock_guard lock(mutex_);
  created_item_ = std::move(item);
  created_prompt_ = std::move(prompt);
}

void FakeSecretService::fail(std::string member, std::string error_name, std::string message) {
  std::lock_guard lock(mutex_);
  // A second failure for the same member replaces the first, and it stays in force for later
  // calls.
  failures_[std::move(member)] = {std::move(error_name), std::move(message)};
}

void FakeSecretService::answer_malformed(std::string member) {
  std::lock_guard lock(mutex_);
  malformed_.push_back(std::move(member));
}

FakeSecretService::Record FakeSecretService::record() const {
  std::lock_guard lock(mutex_);
  return record_;
}

// Expects the caller to hold mutex_, which is not recursive, so locking it here would deadlock.
// The answer methods call this after recording, which is why a failed call still shows up in
// record().
void FakeSecretService::apply_failure(const std::string& member) const {
  const auto failure = failures_.find(member);
  if (failure != failures_.end()) {
    throw platform::ErrorReply(failure->second.first, failure->second.second);
  }
}

// Locks mutex_ itself and releases it on return, so malformed_answers can go on to an answer
// method that locks it again.
bool FakeSecretService::is_malformed(const std::string& member) const {
  std::lock_guard lock(mutex_);
  return std::find(malformed_.begin(), malformed_.end(), member) != malformed_.end();
}

MessagePtr FakeSecretService::answer_open_session(sd_bus_message* call) {
  OpenSessionCall received;
  received.signature = call_signature(call);
  MessageReader reader(call);
  received.algorithm = reader.read_string();
  std::map<std::string, std::string> unused;
  read_variant(reader, received.input_signature, received.input_text, unused);

  std::lock_guard lock(mutex_);
  // The counter rises first, so the first path ends in "s1". A call that then fails has used up
  // its number too.
  received.session = kSessionPathPrefix + std::to_string(++sessions_);
  record_.members.push_back("OpenSession");
  record_.open_session.push_back(received);
  apply_failure("OpenSession");
  auto reply = platform::new_method_return(call);
  platform::MessageWriter(reply.get())
      .append_variant("s", "")
      .append_object_path(received.session.c_str());
  return reply;
}

MessagePtr FakeSecretService::answer_read_alias(sd_bus_message* call) {
  ReadAliasCall received;
  received.signature = call_signature(call);
  received.name = MessageReader(call).read_string();

  std::lock_guard lock(mutex_);
  record_.members.push_back("ReadAlias");
  record_.read_alias.push_back(received);
  apply_failure("ReadAlias");
  const std::string path = received.name == "default" ? default_alias_ : "/";
  auto reply = platform::new_method_return(call);
  platform::MessageWriter(reply.get()).append_object_path(path.c_str());
  return reply;
}

MessagePtr FakeSecretService::answer_create_item(sd_bus_message* call) {
  CreateItemCall received;
  received.path = sd_bus_message_get_path(call);
  received.signature = call_signature(call);
  MessageReader reader(call);
  if (!reader.enter_array("{sv}")) throw platform::BusError(ENXIO);
  while (reader.enter_dict_entry("sv")) {
    // A fresh Property for each entry keeps text or entries of one from showing up in the next.
    Property property;
    property.name = reader.read_string();
    read_variant(reader, property.signature, property.text, property.entries);
    received.properties.push_back(std::move(property));
    reader.exit();
  }
  reader.exit();
  // The reads follow the order of "oayays": session path, parameters, value, content type. The
  // struct must be left before the trailing boolean can be read.
  if (!reader.enter_struct("oayays")) throw platform::BusError(ENXIO);
  received.session = reader.read_object_path();
  const auto parameters = reader.read_bytes();
  received.parameters.assign(parameters.begin(), parameters.end());
  const auto value = reader.read_bytes();
  received.value.assign(value.begin(), value.end());
  received.content_type = reader.read_string();
  reader.exit();
  received.replace = reader.read<bool>();

  std::lock_guard lock(mutex_);
  record_.members.push_back("CreateItem");
  record_.create_item.push_back(received);
  apply_failure("CreateItem");
  auto reply = platform::new_method_return(call);
  platform::MessageWriter(reply.get())
      .append_object_path(created_item_.c_str())
      .append_object_path(created_prompt_.c_str());
  return reply;
}

// An empty result means "not handled" and leaves the call to the interfaces. For a malformed
// member the regular answer method runs only for its record and its reply is dropped; if a failure
// is configured as well, that method throws and the failure wins. The lambda keeps the `interface`
// pointer, so the string must outlive it, as the literals passed by the constructor do.
platform::ObjectCallback FakeSecretService::malformed_answers(const char* interface) {
  return [this, interface](sd_bus_message* call) -> MessagePtr {
    if (!sd_bus_message_is_method_call(call, interface, nullptr)) return {};
    const std::string member = sd_bus_message_get_member(call);
    if (!is_malformed(member)) return {};
    if (member == "OpenSession") {
      answer_open_session(call);
    } else if (member == "ReadAlias") {
      answer_read_alias(call);
    } else if (member == "CreateItem") {
      answer_create_item(call);
    }
    return platform::make_method_return(call, "malformed");
  };
}

BusInterface FakeSecretService::service_interface() {
  BusInterface service("org.freedesktop.Secret.Service");
  service
      .method("OpenSession", "sv", "vo",
              [this](MethodCall call) -> asio::awaitable<MessagePtr> {
                co_return answer_open_session(call.message());
              })
      .method("ReadAlias", "s", "o", [this](MethodCall call) -> asio::awaitable<MessagePtr> {
        co_return answer_read_alias(call.message());
      });
  return service;
}

BusInterface FakeSecretService::collection_interface() {
  BusInterface collection("org.freedesktop.Secret.Collection");
  collection.method("CreateItem", "a{sv}(oayays)b", "oo",
                    [this](MethodCall call) -> asio::awaitable<MessagePtr> {
                      co_return answer_create_item(call.message());
                    });
  return collection;
}

}  // namespace kinroll::testing
