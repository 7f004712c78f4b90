/*
 * Serves a source registry from a thread of its own: a listing with one unrelated source and, when
 * `data_` yields text, the source under test, plus the two credentials methods of that source. The
 * source's text and status come from callbacks asked anew for each answer, so a test can change
 * them while the registry runs. Invocations are recorded with a snapshot of the data, refresh
 * count and listing count at that moment, which lets a test check the order of events. The status
 * callback receives the number of invocations so far, so it can change its answer once credentials
 * were asked for.
 */
#include "fake_eds_registry.hpp"

#include "platform/bus_error.hpp"
#include "platform/bus_open.hpp"
#include "platform/bus_reader.hpp"
#include "platform/bus_writer.hpp"

namespace kinroll::testing {

namespace asio = boost::asio;
using platform::MessagePtr;

namespace {

constexpr const char* kManagerPath = "/org/gnome/evolution/dataserver/SourceManager";
constexpr const char* kSourceInterface = "org.gnome.evolution.dataserver.Source";

void append_text_property(platform::MessageWriter& writer, const char* name,
                          const std::string& value) {
  writer.open_dict_entry("sv").append(name).append_variant("s", value).close();
}

}  // namespace

// The handlers capture `this`, so the thread that runs them starts last, when the members they use
// are set up. The work guard keeps io_.run() from returning while nothing is pending.
FakeEdsRegistry::FakeEdsRegistry(const std::string& address, std::string uid, DataSource data,
                                 std::function<int()> refreshes)
    : uid_(std::move(uid)),
      data_(std::move(data)),
      refreshes_(std::move(refreshes)),
      guard_(asio::make_work_guard(io_)) {
  connection_ = platform::BusConnection::create(io_.get_executor(), platform::open_bus_at(address));
  // The object manager's interface is sd-bus's own to export; its call is answered here.
  connection_->add_object_callback(kManagerPath, [this](sd_bus_message* call) -> MessagePtr {
    if (!sd_bus_message_is_method_call(call, "org.freedesktop.DBus.ObjectManager",
                                       "GetManagedObjects")) {
      return {};
    }
    return answer_listing(call);
  });
  platform::BusInterface source(kSourceInterface);
  source.method("InvokeCredentialsRequired", "sssss", "",
                [this](platform::MethodCall call) -> asio::awaitable<MessagePtr> {
                  co_return answer_invocation(call.message());
                });
  // The backend's "rejected" is held while the source awaits credentials.
  source.method(
      "GetLastCredentialsRequiredArguments", "", "sssss",
      [this](platform::MethodCall call) -> asio::awaitable<MessagePtr> {
        std::string reason;
        {
          std::lock_guard lock(mutex_);
          // With no invocation yet, the callback is asked with 0. It runs under the mutex, so it
          // must not call listings() or invocations(), which lock it again. Other states leave the
          // reason empty.
          if (status_ && status_(static_cast<int>(invocations_.size())) == "awaiting-credentials") {
            reason = "rejected";
          }
        }
        const std::string empty;
        co_return call.make_return(reason, empty, empty, empty, empty);
      });
  connection_->add_interface(kSourcePath, std::move(source));
  connection_->request_name("org.gnome.evolution.dataserver.Sources5");
  connection_->start();
  thread_ = std::thread([this] { io_.run(); });
}

// The order matters: closing ends the connection's work, releasing the guard lets run() return,
// and the join makes sure no handler is still running when the connection is destroyed.
FakeEdsRegistry::~FakeEdsRegistry() {
  connection_->close();
  guard_.reset();
  thread_.join();
  connection_.reset();
}

void FakeEdsRegistry::set_connection_status(StatusSource status) {
  std::lock_guard lock(mutex_);
  status_ = std::move(status);
}

void FakeEdsRegistry::fail_invocations(std::string error_name, std::string message) {
  std::lock_guard lock(mutex_);
  // Stays in force for later invocations too, as nothing clears it; a second call replaces the
  // error.
  failure_.emplace(std::move(error_name), std::move(message));
}

int FakeEdsRegistry::listings() const {
  std::lock_guard lock(mutex_);
  return listings_;
}

std::vector<FakeEdsRegistry::Invocation> FakeEdsRegistry::invocations() const {
  std::lock_guard lock(mutex_);
  return invocations_;
}

MessagePtr FakeEdsRegistry::answer_listing(sd_bus_message* call) {
  // Asked before the lock is taken, so this callback may use the registry's own getters. An empty
  // optional leaves the source out of the listing, as if it did not exist.
  const auto data = data_();
  std::string status;
  {
    std::lock_guard lock(mutex_);
    ++listings_;
    if (status_) status = status_(static_cast<int>(invocations_.size()));
  }
  auto reply = platform::new_method_return(call);
  platform::MessageWriter writer(reply.get());
  writer.open_array("{oa{sa{sv}}}");
  // Another source first, with an interface the daemon does not read.
  writer.open_dict_entry("oa{sa{sv}}")
      .append_object_path((std::string(kManagerPath) + "/Source_1").c_str());
  writer.open_array("{sa{sv}}");
  writer.open_dict_entry("sa{sv}").append(kSourceInterface).open_array("{sv}");
  append_text_property(writer, "UID", "system-address-book");
  append_text_property(writer, "Data", "[Authentication]\nPort=0\n");
  // The closes run from the inside out: the property array and its interface entry here, then the
  // interface array and the object entry further down. A missing one would leave the message
  // unbalanced.
  writer.close().close();
  writer.open_dict_entry("sa{sv}").append("org.gnome.evolution.dataserver.Source.Writable");
  writer.open_array("{sv}").close().close();
  writer.close().close();
  if (data) {
    writer.open_dict_entry("oa{sa{sv}}").append_object_path(kSourcePath);
    writer.open_array("{sa{sv}}");
    writer.open_dict_entry("sa{sv}").append(kSourceInterface).open_array("{sv}");
    append_text_property(writer, "UID", uid_);
    append_text_property(writer, "Data", *data);
    // Written even without a status callback, then as an empty string.
    append_text_property(writer, "ConnectionStatus", status);
    writer.close().close();
    writer.close().close();
  }
  writer.close();
  return reply;
}

MessagePtr FakeEdsRegistry::answer_invocation(sd_bus_message* call) {
  Invocation invocation;
  platform::MessageReader reader(call);
  for (int i = 0; i < 5; ++i) invocation.arguments.emplace_back(reader.read_string());
  // Data and refresh count are fetched before locking, for the same reason as in the listing. A
  // source without data is recorded as an empty text, and a missing refresh callback as 0.
  invocation.data = data_().value_or("");
  invocation.refreshes = refreshes_ ? refreshes_() : 0;
  std::lock_guard lock(mutex_);
  // Taken under the same lock as the append, so the count matches the invocation's place among the
  // listings.
  invocation.listings = listings_;
  invocations_.push_back(std::move(invocation));
  // Thrown after the record is stored, so refused invocations also show up in invocations() and
  // raise the number the status callback receives.
  if (failure_) throw platform::ErrorReply(failure_->first, failure_->second);
  return {};
}

}  // namespace kinroll::testing
