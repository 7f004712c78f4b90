#pragma once
// A stand-in for the freedesktop Secret Service on a private bus: owns
// org.freedesktop.secrets, answers OpenSession and ReadAlias on /org/freedesktop/secrets and
// CreateItem on one collection, and records exactly what each call carried. Runs on a thread
// of its own; its methods may be called from any thread.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bus_connection.hpp"

namespace kinroll::testing {

class FakeSecretService {
 public:
  static constexpr const char* kCollectionPath = "/org/freedesktop/secrets/collection/login";
  static constexpr const char* kSessionPathPrefix = "/org/freedesktop/secrets/session/s";

  // One value of the CreateItem properties: its key, the signature inside its variant, and
  // its value when that is "s" (text) or "a{ss}" (entries).
  struct Property {
    std::string name;
    std::string signature;
    std::string text;
    std::map<std::string, std::string> entries;
  };
  struct OpenSessionCall {
    std::string signature;  // of the whole call
    std::string algorithm;
    std::string input_signature;  // inside the input variant
    std::string input_text;       // the input when it is "s"
    std::string session;          // the path handed out
  };
  struct ReadAliasCall {
    std::string signature;
    std::string name;
  };
  struct CreateItemCall {
    std::string path;  // the object the call went to
    std::string signature;
    std::vector<Property> properties;  // in the order received
    std::string session;
    std::vector<std::uint8_t> parameters;
    std::string value;
    std::string content_type;
    bool replace = false;
  };
  // Everything received so far.
  struct Record {
    std::vector<std::string> members;  // every answered call's member, in order
    std::vector<OpenSessionCall> open_session;
    std::vector<ReadAliasCall> read_alias;
    std::vector<CreateItemCall> create_item;
  };

  // Connects to the bus at `address`, exports the objects, owns the name and starts serving.
  explicit FakeSecretService(const std::string& address);
  ~FakeSecretService();
  FakeSecretService(const FakeSecretService&) = delete;
  FakeSecretService& operator=(const FakeSecretService&) = delete;

  // What ReadAlias answers for "default" (kCollectionPath until set; "/" for none). Other
  // aliases are always "/".
  void set_default_alias(std::string path);
  // `member` ("OpenSession", "ReadAlias", "CreateItem") answers with this error reply; the
  // call is still recorded.
  void fail(std::string member, std::string error_name, std::string message);
  // The item and prompt paths CreateItem answers with (an item of the collection and "/"
  // until set; "/" and a prompt path is how a locked keyring answers).
  void answer_create_item_with(std::string item, std::string prompt);
  // `member` answers with a single string instead of its declared results.
  void answer_malformed(std::string member);

  Record record() const;

 private:
  platform::BusInterface service_interface();
  platform::BusInterface collection_interface();
  // Each records its call and builds the regular reply, or throws the configured failure as
  // an ErrorReply. On the connection's strand.
  platform::MessagePtr answer_open_session(sd_bus_message* call);
  platform::MessagePtr answer_read_alias(sd_bus_message* call);
  platform::MessagePtr answer_create_item(sd_bus_message* call);
  // The configured failure of `member`, thrown as an ErrorReply; under the lock.
  void apply_failure(const std::string& member) const;
  bool is_malformed(const std::string& member) const;
  // Answers the calls whose replies are to be malformed before the interfaces (which make
  // sd-bus enforce the declared result signature) see them.
  platform::ObjectCallback malformed_answers(const char* interface);

  mutable std::mutex mutex_;
  std::string default_alias_ = kCollectionPath;
  std::string created_item_ = std::string(kCollectionPath) + "/i1";
  std::string created_prompt_ = "/";
  std::map<std::string, std::pair<std::string, std::string>> failures_;
  std::vector<std::string> malformed_;
  Record record_;
  int sessions_ = 0;

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::shared_ptr<platform::BusConnection> connection_;
  std::thread thread_;
};

}  // namespace kinroll::testing
