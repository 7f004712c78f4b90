/*
 * Plays an address-book factory and its book on two separate bus connections, so the book can
 * disappear while the factory keeps answering. An OpenAddressBook call first meets
 * malformed_open(), which answers it in one mode and otherwise lets it pass to the exported
 * interface, where ensure_book() creates or reuses the book. Handlers run on the executor while
 * tests call the setters and getters from elsewhere, so both sides meet in a shared State guarded
 * by its mutex. Taking a book away closes its connection, and the bus is then polled until the
 * name is free.
 */
#include "fake_eds.hpp"

#include <unistd.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "bus_client.hpp"
#include "eds_push/eds_resolve.hpp"
#include "platform/bus_error.hpp"
#include "platform/bus_interface.hpp"
#include "platform/bus_open.hpp"
#include "platform/bus_reader.hpp"
#include "platform/bus_writer.hpp"

namespace kinroll::testing {

namespace asio = boost::asio;
using eds_push::AddressBookTarget;
using platform::BusConnection;
using platform::BusInterface;
using platform::MessagePtr;
using platform::MethodCall;

namespace {

// Book numbers are unique in the process, so books of different fakes never share a name.
std::atomic<int> next_book_number{1};

}  // namespace

// Held by shared_ptr because the handlers keep it too. `mutex` guards the reply settings, the
// recorded uids and the book; `refreshes` is atomic and is read without the lock.
struct FakeEds::State {
  std::string address;
  asio::any_io_executor executor;

  mutable std::mutex mutex;
  std::vector<std::string> opened_uids;
  OpenReply open_reply = OpenReply::kBook;
  RefreshReply refresh_reply = RefreshReply::kOk;
  std::chrono::milliseconds refresh_delay{0};
  std::optional<AddressBookTarget> book;
  std::shared_ptr<BusConnection> book_connection;
  std::atomic<int> refreshes{0};

  // The book handed out, created on first use. Called on the factory's strand.
  AddressBookTarget ensure_book(const std::shared_ptr<State>& self) {
    // The lock is held for the whole creation, so book() sees either no book or one whose
    // connection has been started.
    std::lock_guard lock(mutex);
    if (book) return *book;
    // A new number for each book gives a replacement a different bus name and path, so calls to a
    // vanished book cannot reach its successor. With pid 70 and number 2 the name ends in
    // "AddressBookx70x2" and the path in "/70/2".
    const int number = next_book_number++;
    const std::string pid = std::to_string(getpid());
    AddressBookTarget target{"org.gnome.evolution.dataserver.Subprocess.Backend.AddressBookx" +
                                 pid + "x" + std::to_string(number),
                             "/org/gnome/evolution/dataserver/Subprocess/Backend/AddressBook/" +
                                 pid + "/" + std::to_string(number)};
    auto connection = BusConnection::create(executor, platform::open_bus_at(address));
    // The interface is added before the name is requested, so whoever finds the name also finds
    // the object behind it.
    connection->add_interface(target.object_path.c_str(), book_interface(self));
    connection->request_name(target.bus_name.c_str());
    connection->start();
    book_connection = std::move(connection);
    book = target;
    return target;
  }

  // Takes the book away; returns its bus name (empty when there was none).
  std::string drop_book() {
    std::shared_ptr<BusConnection> connection;
    std::string name;
    {
      // The connection is moved out under the lock but closed after it is released, so closing
      // does not run with the mutex held. This also ends the state's ownership of a connection
      // whose handlers own the state.
      std::lock_guard lock(mutex);
      connection = std::move(book_connection);
      if (book) name = book->bus_name;
      book.reset();
    }
    if (connection) connection->close();
    return name;
  }

  static BusInterface book_interface(const std::shared_ptr<State>& self) {
    BusInterface interface(eds_push::kAddressBookInterface);
    interface.method("Refresh", "", "", [self](MethodCall) -> asio::awaitable<MessagePtr> {
      // Counted before the delay and before a possible error, so late and refused calls are
      // included. The counter belongs to the state, not to the book, and goes on across
      // replacements.
      ++self->refreshes;
      std::chrono::milliseconds delay;
      RefreshReply reply;
      {
        // Both settings are copied before the wait. A setter called during the delay thus affects
        // later calls alone, and the mutex is not held across co_await.
        std::lock_guard lock(self->mutex);
        delay = self->refresh_delay;
        reply = self->refresh_reply;
      }
      if (delay.count() > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor, delay);
        co_await timer.async_wait(asio::use_awaitable);
      }
      if (reply == RefreshReply::kError) {
        throw platform::ErrorReply(kFakeEdsError, "refresh refused by the fake");
      }
      co_return MessagePtr();
    });
    return interface;
  }

  // Answers OpenAddressBook with the object path alone while told to. sd-bus refuses to send
  // a reply of another signature than the exported method's, so this answers before the
  // interface sees the call.
  static platform::ObjectCallback malformed_open(const std::shared_ptr<State>& self) {
    return [self](sd_bus_message* call) -> MessagePtr {
      // An empty result means "not handled" and passes the call on to the exported interface.
      if (!sd_bus_message_is_method_call(call, eds_push::kFactoryInterface, "OpenAddressBook")) {
        return {};
      }
      std::lock_guard lock(self->mutex);
      if (self->open_reply != OpenReply::kOneString) return {};
      const std::string uid(platform::MessageReader(call).read_string());
      // The uid has to be recorded here too, since a call answered at this point does not reach
      // the factory method. No book is created in this mode.
      self->opened_uids.push_back(uid);
      return platform::make_method_return(call, "/org/gnome/evolution/dataserver/Subprocess/0");
    };
  }

  static BusInterface factory_interface(const std::shared_ptr<State>& self) {
    BusInterface interface(eds_push::kFactoryInterface);
    interface.method("OpenAddressBook", "s", "ss",
                     [self](MethodCall call) -> asio::awaitable<MessagePtr> {
                       const std::string uid(call.reader().read_string());
                       OpenReply reply;
                       {
                         // This scope must end before ensure_book() below, which locks the same
                         // non-recursive mutex and would otherwise deadlock.
                         std::lock_guard lock(self->mutex);
                         self->opened_uids.push_back(uid);
                         reply = self->open_reply;
                       }
                       // Thrown before a book is made, so a refused open leaves book() as it was,
                       // though its uid is recorded.
                       if (reply == OpenReply::kError) {
                         throw platform::ErrorReply(kFakeEdsError, "no source " + uid);
                       }
                       const auto book = self->ensure_book(self);
                       // EDS's order: out s object_path, out s bus_name.
                       co_return call.make_return(book.object_path, book.bus_name);
                     });
    return interface;
  }
};

FakeEds::FakeEds(const std::string& address, asio::any_io_executor executor,
                 std::string factory_name)
    : address_(address), factory_name_(std::move(factory_name)), state_(std::make_shared<State>()) {
  state_->address = address;
  state_->executor = executor;
  factory_ = BusConnection::create(executor, platform::open_bus_at(address));
  // The callback and the interface are in place before the name is requested and the connection
  // started, so the first caller of the name finds both.
  factory_->add_object_callback(eds_push::kFactoryPath, State::malformed_open(state_));
  factory_->add_interface(eds_push::kFactoryPath, State::factory_interface(state_));
  factory_->request_name(factory_name_.c_str());
  factory_->start();
}

FakeEds::~FakeEds() {
  // The name is kept because dropping the book erases it from the state, and it is needed for the
  // wait below.
  const std::string book_name = state_->drop_book();
  factory_->close();
  factory_.reset();
  // The waits can throw on timeout or a failed bus call, and an exception leaving a destructor
  // would end the program.
  try {
    wait_until_name_gone(address_, factory_name_);
    if (!book_name.empty()) wait_until_name_gone(address_, book_name);
  } catch (const std::exception&) {
    // A name that lingers only slows down the next test that wants it.
  }
}

std::vector<std::string> FakeEds::opened_uids() const {
  std::lock_guard lock(state_->mutex);
  return state_->opened_uids;
}

int FakeEds::refresh_count() const {
  return state_->refreshes.load();
}

std::optional<AddressBookTarget> FakeEds::book() const {
  std::lock_guard lock(state_->mutex);
  return state_->book;
}

void FakeEds::set_open_reply(OpenReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->open_reply = reply;
}

void FakeEds::set_refresh_reply(RefreshReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->refresh_reply = reply;
}

void FakeEds::set_refresh_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->refresh_delay = delay;
}

void FakeEds::vanish_book() {
  const std::string name = state_->drop_book();
  // Without a book there is no name to wait for, so a test that calls this too early gets an error
  // instead of a silent success.
  if (name.empty()) throw std::logic_error("vanish_book: no book has been handed out");
  wait_until_name_gone(address_, name);
}

void wait_until_name_gone(const std::string& address, const std::string& name,
                          std::chrono::milliseconds timeout) {
  // Asks over a client of its own, so the answer does not depend on the connection being closed.
  BusClient client(address);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto ask = client.new_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner");
    platform::MessageWriter(ask.get()).append(name);
    const auto reply = client.call(ask);
    if (!reply.ok()) {
      throw std::runtime_error("NameHasOwner(" + name + "): " + reply.error_message);
    }
    if (!platform::MessageReader(reply.message.get()).read<bool>()) return;
    // The deadline is checked after the question, so the bus is asked at least once even with a
    // zero timeout.
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("bus name still owned: " + name);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace kinroll::testing
