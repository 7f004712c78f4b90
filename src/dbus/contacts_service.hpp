#pragma once
// ContactsService: the object exported at /org/quorvel/Contacts1. Each call runs as its own
// coroutine on the connection's strand; its store work runs as one job on the blocking pool.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "db/contact_store.hpp"
#include "dbus/service_error.hpp"
#include "dbus/store_turns.hpp"
#include "phone/phone_region.hpp"
#include "platform/bus_connection.hpp"
#include "platform/bus_interface.hpp"
#include "platform/executors.hpp"
#include "platform/memory_trim.hpp"

namespace kinroll::dbus {

// Starts one detached EDS refresh push after a change has been announced.
using EdsPushHandle = std::function<void()>;

class ContactsService : public std::enable_shared_from_this<ContactsService> {
 public:
  // `trimmer` is the daemon's one memory trimmer, asked for a trim after big calls;
  // `phone_region` is the region the store reads phone numbers in, as resolved at start-up.
  ContactsService(db::StoreHandle store, boost::asio::thread_pool& pool,
                  std::shared_ptr<platform::MemoryTrimmer> trimmer,
                  std::optional<EdsPushHandle> eds_push, phone::RegionChoice phone_region);

  // The org.quorvel.Contacts1 interface, its methods bound to this service.
  platform::BusInterface interface();

  // Answers Introspect with the service's own document and leaves every other call alone.
  static platform::ObjectCallback introspection();

  // Exports the service and its introspection at the object path of `connection`, its calls
  // under the bounds of call_bounds.hpp. Before the connection starts.
  void export_on(platform::BusConnection& connection);

 private:
  using Method =
      boost::asio::awaitable<platform::MessagePtr> (ContactsService::*)(platform::MethodCall);

  static boost::asio::awaitable<platform::MessagePtr> serve(std::shared_ptr<ContactsService> self,
                                                            Method method,
                                                            platform::MethodCall call);

  // A point read costs less than the two thread hops of a store job, so it runs right here
  // when the store is free at once; otherwise it waits its turn as a store job, ahead of the
  // other jobs waiting, so a held lock or a long query never stalls the bus thread.
  template <class Read>
  boost::asio::awaitable<std::invoke_result_t<Read&, db::Connection&>> run_point_read(Read read) {
    std::optional<StoreTurns::Turn> turn = turns_->take_if_free();
    if (turn) {
      std::optional<std::invoke_result_t<Read&, db::Connection&>> result;
      try {
        result = store_->locked_if_free(read);
      } catch (const db::StoreError& error) {
        throw ServiceError::from_store(error);
      }
      if (result) co_return std::move(*result);
    } else {
      auto taking = turns_->take(StoreTurns::Kind::PointRead);
      turn.emplace(co_await std::move(taking));
    }
    auto job = [read = std::move(read)](db::ContactStore& store) mutable {
      return store.locked(read);
    };
    auto pending = run_in_turn(std::move(*turn), std::move(job));
    co_return co_await std::move(pending);
  }

  // Runs `operation(store)` as one job on the blocking pool when its turn comes; store errors
  // become ServiceErrors.
  template <class Operation>
  boost::asio::awaitable<std::invoke_result_t<Operation&, db::ContactStore&>> run_store_job(
      Operation operation) {
    auto taking = turns_->take(StoreTurns::Kind::Other);
    auto turn = co_await std::move(taking);
    auto pending = run_in_turn(std::move(turn), std::move(operation));
    co_return co_await std::move(pending);
  }

  // The job of run_store_job in `turn`, which passes on as soon as the job ends.
  template <class Operation>
  boost::asio::awaitable<std::invoke_result_t<Operation&, db::ContactStore&>> run_in_turn(
      StoreTurns::Turn turn, Operation operation) {
    auto job = [store = store_, operation = std::move(operation),
                turn = std::move(turn)]() mutable {
      const StoreTurns::Turn held = std::move(turn);
      return operation(*store);
    };
    auto pending = platform::run_blocking(pool_, std::move(job));
    try {
      co_return co_await std::move(pending);
    } catch (const db::StoreError& error) {
      throw ServiceError::from_store(error);
    }
  }

  // Sends Changed(contact_id, kind) for the call being served, then starts an EDS push.
  void emit_changed(const platform::MethodCall& call, std::int64_t contact_id,
                    std::string_view kind);
  // Sends BatchChanged, then starts an EDS push.
  void emit_batch_changed(const platform::MethodCall& call);
  // Sends a signal from the path of the call being served; a failed send is Internal with
  // `failure_prefix` and no push starts.
  void emit(const platform::MethodCall& call, const char* failure_prefix,
            const std::function<void(platform::BusConnection&, const char* path)>& send);
  void start_eds_push();

  boost::asio::awaitable<platform::MessagePtr> get_raw_contact(platform::MethodCall call);
  boost::asio::awaitable<platform::MessagePtr> insert_raw_contact(platform::MethodCall call);
  boost::asio::awaitable<platform::MessagePtr> update_raw_contact(platform::MethodCall call);
  boost::asio::awaitable<platform::MessagePtr> delete_raw_contact(platform::MethodCall call);
  boost::asio::awaitable<platform::MessagePtr> get_data(platform::MethodCall call);
  boost::asio::awaitable<platform::MessagePtr> add_data(platform::MethodCall call);
  boost::asio::awaitable<platform::MessagePtr> update_data(platform::MethodCall call);
  boost::asio::awaitable<platform::MessagePtr> delete_data(platform::MethodCall call);
  boost::asio::awaitable<platform::MessagePtr> query_data(platform::MethodCall call);
  boost::asio::awaitable<platform::MessagePtr> get_contact(platform::MethodCall call);
  boost::asio::awaitable<platform::MessagePtr> query_contacts(platform::MethodCall call);
  boost::asio::awaitable<platform::MessagePtr> query_contacts_full(platform::MethodCall call);
  boost::asio::awaitable<platform::MessagePtr> search_by_phone_number(platform::MethodCall call);
  boost::asio::awaitable<platform::MessagePtr> apply_batch(platform::MethodCall call);
  boost::asio::awaitable<platform::MessagePtr> get_phone_region(platform::MethodCall call);

  db::StoreHandle store_;
  boost::asio::thread_pool& pool_;
  std::optional<EdsPushHandle> eds_push_;
  std::shared_ptr<platform::MemoryTrimmer> trimmer_;
  std::shared_ptr<StoreTurns> turns_ = StoreTurns::create();
  const phone::RegionChoice phone_region_;
};

// The method return of `call` with a body written by `write`; a value the library refuses
// (text that is not UTF-8, say) fails the call with Internal.
platform::MessagePtr encode_reply(const platform::MethodCall& call,
                                  const std::function<void(platform::MessageWriter&)>& write);

}  // namespace kinroll::dbus
